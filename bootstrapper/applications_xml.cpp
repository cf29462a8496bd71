// The applications XML of the package service (states 7 and 8). This build has no package download
// manager yet: the download fails as a download does without a network service, and parsing reports
// that the document cannot be read. The engine road replaces this file.

#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

namespace {
constexpr int32_t kDownloadFailed = 201;
}

bool WorkflowManager::downloadApplicationsXml() {
  logger().error(nullptr, "Package download manager is not available. Cannot download the applications xml");
  setError(kDownloadFailed, false, false);
  return false;
}

bool WorkflowManager::parseApplicationsXml(const std::string& /*path*/) {
  logger().error(nullptr, "Invalid/corrupt application info xml recieved from server");
  return false;
}

bool WorkflowManager::reportNxdcVersions() { return false; }
