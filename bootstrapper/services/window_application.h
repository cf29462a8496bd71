#pragma once

class ApplicationFacade;

// The run of the root instance with a window, in place of the platform's application main loop.
// The window subsystem provides it; it starts the workflow of `facade` once its window has loaded
// (ApplicationFacade::startWorkflow) and, when the application terminates, takes the session's exit
// code, destroys the facade (ApplicationFacade::destroyInstance) and returns the process exit status
// for that code (processExitStatus), which `main` returns.
//
// Main thread only.
class WindowApplication {
 public:
  virtual ~WindowApplication() = default;
  virtual int run(ApplicationFacade& facade, int argc, char** argv) = 0;
};
