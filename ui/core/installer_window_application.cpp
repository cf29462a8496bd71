#include "ui/core/installer_window_application.h"

#include <optional>

#include "bootstrapper/application_facade.h"
#include "bootstrapper/services/windowless_window_application.h"
#include "ui/core/window_view_mediator.h"
#include "ui/core/windowless_controller.h"

int InstallerWindowApplication::run(ApplicationFacade& facade, int argc, char** argv) {
  auto* mediator = dynamic_cast<WindowViewMediator*>(facade.getViewMediator());
  if (mediator != nullptr && openWindow_) {
    if (const std::optional<int> status = openWindow_(facade, *mediator, argc, argv)) return *status;
  }

  // No window: the core's window-less run, answered by the window-less controller. It outlives the
  // workflow's threads: destroyInstance has joined them when the run returns.
  std::optional<WindowlessController> windowless;
  if (mediator != nullptr) {
    windowless.emplace(*mediator);
    facade.getSessionProxy()->viewHandles.windowController = &*windowless;
  }
  return WindowlessWindowApplication().run(facade, argc, argv);
}
