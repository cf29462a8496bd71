#include "ui/core/installer_window_application.h"

#include <cstdlib>
#include <optional>

#include "bootstrapper/application_facade.h"
#include "bootstrapper/services/windowless_window_application.h"
#include "ui/core/window_view_mediator.h"
#include "ui/core/windowless_controller.h"

void InstallerWindowApplication::run(int argc, char** argv) {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  auto* mediator = dynamic_cast<WindowViewMediator*>(facade->getViewMediator());
  if (mediator != nullptr && openWindow_ && openWindow_(*facade, *mediator, argc, argv)) std::exit(0);

  // No window: the core's window-less run, answered by the window-less controller. It outlives the
  // workflow's threads: the run ends the process once destroyInstance has joined them.
  std::optional<WindowlessController> windowless;
  if (mediator != nullptr) {
    windowless.emplace(*mediator);
    facade->getSessionProxy()->viewHandles.windowController = &*windowless;
  }
  WindowlessWindowApplication().run(argc, argv);
}
