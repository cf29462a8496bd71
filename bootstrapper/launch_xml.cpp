// The launch XML and the client launch of the root copy's own workflow (state 16). This build
// launches no client yet: the run counts as a double-click run, writes no launch XML and reports a
// failed launch. The engine road replaces this file.

#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

bool WorkflowManager::isCustomizedMode() {
  session()->invocationKind = 2;
  return true;
}

bool WorkflowManager::writeLaunchXml(std::string& /*path*/) { return false; }

bool WorkflowManager::launchNXD() {
  logger().error(nullptr, "Desktop client launch is not available");
  return false;
}
