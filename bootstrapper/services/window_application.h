#pragma once

// The run of the root instance with a window, in place of the platform's application main loop.
// The window subsystem provides it; it starts the workflow once its window has loaded
// (ApplicationFacade::startWorkflow) and, when the application terminates, takes the session's exit
// code, destroys the facade (ApplicationFacade::destroyInstance) and ends the process with that code.
// `run` does not return to its caller.
//
// Main thread only.
class WindowApplication {
 public:
  virtual ~WindowApplication() = default;
  [[noreturn]] virtual void run(int argc, char** argv) = 0;
};
