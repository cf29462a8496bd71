// The installer engine's download (state 9) and loading (state 10). This build has neither a package
// download manager nor an engine binding yet: the download fails and the engine cannot load. The
// engine road replaces this file.

#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

namespace {
constexpr int32_t kDownloadFailed = 201;
}

bool WorkflowManager::downloadPim() {
  logger().error(nullptr, "Package download manager is not available. Cannot download the installer engine");
  setError(kDownloadFailed, false, false);
  return false;
}

bool WorkflowManager::loadPim() {
  PIMHelperInterface* helper = session()->pimHelper.load();
  return helper != nullptr && helper->bindFunctions(pimPath);
}
