#include "ui/core/installer_window_application.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "bootstrapper/application_facade.h"
#include "foundation/logging/logger.h"
#include "ui/core/window_view_mediator.h"
#include "ui/core/windowless_controller.h"

void InstallerWindowApplication::run(int argc, char** argv) {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  auto* mediator = dynamic_cast<WindowViewMediator*>(facade->getViewMediator());
  if (mediator != nullptr && openWindow_ && openWindow_(*facade, *mediator, argc, argv)) std::exit(0);

  WorkflowManager* workflow = facade->getWorkflowManager();
  ZOVSessionProxy* session = facade->getSessionProxy();
  workflow->logger().warn(nullptr, "No window can be opened: the installer runs without one");
  // Outlives the workflow's threads: destroyInstance joins them before the process ends here.
  std::optional<WindowlessController> windowless;
  if (mediator != nullptr) {
    windowless.emplace(*mediator);
    session->viewHandles.windowController = &*windowless;
  }
  facade->startWorkflow();
  while (workflow->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(17));
  int32_t code = session->exitCode.load();
  ApplicationFacade::destroyInstance();
  std::exit(processExitStatus(code));
}
