#include "ui/gtk/installer_window.h"

#include <gtk/gtk.h>

#include <optional>

#include "bootstrapper/application_facade.h"
#include "foundation/logging/logger.h"
#include "ui/core/window_view_mediator.h"
#include "ui/gtk/app_controller.h"
#include "ui/gtk/main_thread_invoker.h"

std::optional<int> openInstallerWindow(ApplicationFacade& facade, WindowViewMediator& mediator, int argc,
                                       char** argv) {
  WorkflowManager* workflow = facade.getWorkflowManager();
  if (gtk_init_check(&argc, &argv) == FALSE) {
    workflow->logger().warn(nullptr, "The window cannot be opened: no display");
    return std::nullopt;
  }
  ZOVSessionProxy* session = facade.getSessionProxy();
  MainThreadInvoker invoker;
  std::optional<AppController> controller;
  controller.emplace(mediator, invoker);
  session->viewHandles.windowController = &*controller;
  facade.startWorkflow();
  gtk_main();

  // The application ends: a workflow thread still waiting for the window is let go, so that the
  // threads can be joined here.
  invoker.shutdown();
  int32_t code = session->exitCode.load();
  ApplicationFacade::destroyInstance();
  controller.reset();
  return processExitStatus(code);
}
