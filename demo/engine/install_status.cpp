/*
 * Holds one process-wide status text under a mutex; setting replaces it, clearing stores the empty
 * string, and reading returns a copy made under the lock.
 */
#include "demo/engine/install_status.h"

#include <mutex>

namespace zov::demo {

namespace {
std::mutex statusMutex;
std::string statusText;  // guarded by statusMutex
}  // namespace

void setInstallStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(statusMutex);
  statusText = text;
}

void clearInstallStatus() { setInstallStatus(""); }

std::string installStatus() {
  std::lock_guard<std::mutex> lock(statusMutex);
  return statusText;
}

}  // namespace zov::demo
