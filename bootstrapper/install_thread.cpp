// The install thread (state 13), which runs the installer engine in thread slot 2. This build has no
// engine binding yet, so no install thread is started. The engine road replaces this file and starts
// its thread with startThreadInSlot(2, ...).

#include "bootstrapper/workflow_manager.h"
#include "foundation/logging/logger.h"

bool WorkflowManager::startInstallThread() {
  logger().fatal(nullptr, "Installer engine is not available. The install thread is not started");
  return false;
}
