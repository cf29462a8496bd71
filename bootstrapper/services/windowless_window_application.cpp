/*
 * Runs the workflow with no window: it starts the workflow, polls every 17 ms until the workflow
 * manager stops, reads the session's exit code before destroying the facade, and returns that
 * code's process exit status.
 */
#include "bootstrapper/services/windowless_window_application.h"

#include <chrono>
#include <thread>

#include "bootstrapper/application_facade.h"
#include "foundation/logging/logger.h"

namespace {
constexpr auto kWorkerTick = std::chrono::milliseconds(17);
}

int WindowlessWindowApplication::run(ApplicationFacade& facade, int /*argc*/, char** /*argv*/) {
  facade.getWorkflowManager()->logger().info("No window in this build: the installer runs without one");
  facade.startWorkflow();
  while (facade.getWorkflowManager()->isRunning()) std::this_thread::sleep_for(kWorkerTick);
  const int32_t code = facade.getSessionProxy()->exitCode.load();
  ApplicationFacade::destroyInstance();
  return processExitStatus(code);
}
