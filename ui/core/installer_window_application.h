#pragma once

#include <functional>

#include "bootstrapper/services/window_application.h"

class ApplicationFacade;
class WindowViewMediator;

// Opens the installer window and runs it until the application ends, then ends the process with the
// session's code; returns false, having changed nothing, when no window can be opened.
using WindowOpener =
    std::function<bool(ApplicationFacade& facade, WindowViewMediator& mediator, int argc, char** argv)>;

// The window run of the root instance: the window when `openWindow` opens one, else the core's
// window-less run (WindowlessWindowApplication) with the window-less answers behind the facade's
// view mediator (WindowlessController).
//
// Main thread only; `run` does not return.
class InstallerWindowApplication : public WindowApplication {
 public:
  explicit InstallerWindowApplication(WindowOpener openWindow) : openWindow_(std::move(openWindow)) {}
  [[noreturn]] void run(int argc, char** argv) override;

 private:
  WindowOpener openWindow_;
};
