#pragma once

#include <memory>

#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/log_target_default.h"

class ViewMediator;

namespace qubo {
class Logger;
}

// The process-wide object of an installer run: it sets up the installer's log file ZOV.log in the
// console user's Logs folder, owns the session, the workflow manager and the view mediator, and binds
// them together.
//
// Threads: getInstance and destroyInstance run on the main thread, getInstance before any other
// thread exists; destroyInstance stops and joins every workflow thread before anything is destroyed.
// The facade lives from the first getInstance to destroyInstance (or to the end of the process).
class ApplicationFacade {
 public:
  static ApplicationFacade* getInstance();
  // Stops the workflow's threads, then destroys the facade; nothing when there is none.
  static void destroyInstance();
  // A quit signal (SIGTERM, SIGINT, SIGHUP) as a confirmed quit: the run cancels as the window's
  // confirmed quit does (ending with 215 unless it already has a code) and then cleans up as every run
  // does. Any thread; nothing when there is no facade.
  static void quitOnSignal(int signal);

  // The root instance's set-up: refuses to run from the client's or the older manager's utilities
  // folder, initialises the session, binds the view mediator and the workflow. False (logged) on any
  // failure.
  bool init();
  // Starts the window's worker thread (the window calls it once it has loaded); true.
  bool startWorkflow();

  ZOVSessionProxy* getSessionProxy() { return &session; }
  WorkflowManager* getWorkflowManager() { return &workflowManager; }
  ViewMediator* getViewMediator() { return viewMediator.get(); }

 private:
  ApplicationFacade();
  ~ApplicationFacade();
  ApplicationFacade(const ApplicationFacade&) = delete;
  ApplicationFacade& operator=(const ApplicationFacade&) = delete;

  qubo::LogTargetDefault logTarget;
  ZOVSessionProxy session;
  WorkflowManager workflowManager;
  std::unique_ptr<ViewMediator> viewMediator;
  std::unique_ptr<qubo::Logger> logger;
};

// The process exit status for a session code: the code itself, except that a non-zero code whose low
// byte is 0 (which the parent would read as success) becomes 1.
int processExitStatus(int32_t code);
