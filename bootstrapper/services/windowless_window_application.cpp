#include "bootstrapper/services/windowless_window_application.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bootstrapper/application_facade.h"
#include "foundation/logging/logger.h"

namespace {
constexpr auto kWorkerTick = std::chrono::milliseconds(17);
}

void WindowlessWindowApplication::run(int /*argc*/, char** /*argv*/) {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  facade->getWorkflowManager()->logger().info("No window in this build: the installer runs without one");
  facade->startWorkflow();
  while (facade->getWorkflowManager()->isRunning()) std::this_thread::sleep_for(kWorkerTick);
  int32_t code = facade->getSessionProxy()->exitCode.load();
  ApplicationFacade::destroyInstance();
  std::exit(processExitStatus(code));
}
