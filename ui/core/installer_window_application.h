#pragma once

#include <functional>
#include <optional>

#include "bootstrapper/services/window_application.h"

class ApplicationFacade;
class WindowViewMediator;

// Opens the installer window and runs it until the application ends, then destroys the facade and
// gives the process exit status of the session's code; nullopt, having changed nothing, when no window
// can be opened.
using WindowOpener = std::function<std::optional<int>(ApplicationFacade& facade, WindowViewMediator& mediator,
                                                      int argc, char** argv)>;

// The window run of the root instance: the window when `openWindow` opens one, else the core's
// window-less run (WindowlessWindowApplication) with the window-less answers behind the facade's
// view mediator (WindowlessController).
//
// Main thread only; `run` returns once the facade is destroyed.
class InstallerWindowApplication : public WindowApplication {
 public:
  explicit InstallerWindowApplication(WindowOpener openWindow) : openWindow_(std::move(openWindow)) {}
  int run(ApplicationFacade& facade, int argc, char** argv) override;

 private:
  WindowOpener openWindow_;
};
