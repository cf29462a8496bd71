/*
 * Holds the name, level, file path and reference count shared by concrete log targets. configure
 * chooses the file and has the concrete openStream test-open it. setLevel passes the level through
 * levelWithMarkers for the current fileName_.
 */
#include "foundation/logging/log_target_base.h"

#include "foundation/logging/log_markers.h"
#include "foundation/logging/user_logs_folder.h"

namespace qubo {

namespace {

// Adds a slash only when one is missing: /var/x and /var/x/ both give /var/x/ZOV.log, and an empty
// folder yields the bare name.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Goes through setLevel, so markers for the default fileName_ already apply to the starting level.
LogTargetBase::LogTargetBase() { setLevel(30); }

LogTargetBase::~LogTargetBase() = default;

bool LogTargetBase::setName(const char* name) {
  if (name == nullptr) return false;
  name_ = name;
  return true;
}

void LogTargetBase::setLevel(int level) {
  std::string logsFolder;
  // Without a user logs folder, the level is stored as given.
  if (getUserLogsFolder(&logsFolder)) level = levelWithMarkers(logsFolder, fileName_, level);
  level_.store(level, std::memory_order_relaxed);
}

bool LogTargetBase::configure(const char* fileName, const char* folder) {
  const bool nameGiven = fileName != nullptr && *fileName != '\0';
  // A null or empty name keeps the current fileName_ and skips the check below.
  const std::string name = nameGiven ? std::string(fileName) : fileName_;
  // A name with a folder part (or one that names a folder) is refused.
  if (nameGiven && (name.find('/') != std::string::npos || name == "." || name == "..")) {
    enabled_ = false;
    return false;
  }
  std::string directory;
  if (folder != nullptr && *folder != '\0') {
    directory = folder;
  } else if (!getUserLogsFolder(&directory)) {
    // Without the Logs folder there is nowhere sound to put the file (not the working folder).
    enabled_ = false;
    return false;
  }
  filePath_ = joinPath(directory, name);
  fileName_ = name;
  // With isOpen_ false this is only a test-open, and LogTargetDefault drops the descriptor. When
  // the target is open, the new file replaces its stream.
  enabled_ = openStream(isOpen_.load());
  return enabled_;
}

void LogTargetBase::addRef() {
  std::lock_guard lock(mutex_);
  ++refCount_;
}

void LogTargetBase::release() {
  std::lock_guard lock(mutex_);
  --refCount_;
}

int LogTargetBase::getRefCount() const {
  std::lock_guard lock(mutex_);
  return refCount_;
}

}  // namespace qubo
