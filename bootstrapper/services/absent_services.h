#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/services/window_application.h"

namespace qubo {
class Logger;
}

// The stand-ins of the neighbouring subsystems that this build lacks. Each reports its absence the
// way a failing real service would, so that a run still goes from start to exit code.

// A window that shows nothing and answers every question the way a user who quits would: a fatal
// error or a warning with Retry requests quitting, the quit confirmation is confirmed, the proxy
// sheet is cancelled. A warning without Retry gets no answer (the workflow retries its state until
// the cause goes away), exactly as with a window. The answers are written into the session, as the
// window's are, and taken by the worker on its next tick.
class AbsentViewMediator : public ViewMediator {
 public:
  void bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) override;
  void enableProgressScreen(const std::string& title, bool quitEnabled) override;
  void updateProgressTitle(const std::string& title) override;
  void updateProgressPercent(float percent) override;
  void enableQuitButton(bool enabled) override;
  void enableFatalErrorScreen(const std::string& message, bool supportLinkShown) override;
  void enableWarningErrorScreen(const std::string& message, bool retryEnabled) override;
  void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                       const std::string& passwordLabel) override;
  void showConfirmatinoDialogForQuit() override;
  void closeUI() override;
  int32_t getViewHandleFlag() override;

 private:
  bool silent() const;
  void answer(int32_t userAction);

  std::atomic<ZOVSessionProxy*> session_{nullptr};
  std::atomic<ZOVViewHandles*> viewHandles_{nullptr};
};

// The root instance's window run without a window: starts the workflow, waits until it stops, then
// ends the process with the session's code as a window run does.
class AbsentWindowApplication : public WindowApplication {
 public:
  [[noreturn]] void run(int argc, char** argv) override;
};

// A channel that cannot be opened: nothing is sent, no helper is launched.
class AbsentIpcWrapper : public IPCWrapper {
 public:
  void setWorkflowManager(WorkflowManager* workflowManager) override;
  void setStopFlag(bool stop) override;
  bool stopFlag() const override;
  void setPipeName(const std::string& name) override;
  bool initChannel() override;
  int readLoop() override;
  bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) override;
  bool sendProgress(float percent, const std::string& isComplete,
                    const std::string& isCancelEnabled) override;
  bool sendQuit() override;
  int launchHelper() override;
  void sendReinit() override;
  void closeHelperChannel() override;

 private:
  std::atomic<bool> stop_{false};
};

// Analytics that keeps and posts nothing. The workflow identifier is still one GUID per run.
class AbsentEtsHelper : public ETSHelper {
 public:
  void setUseOldEventNames(bool useOldNames) override;
  void setVersions(const std::string& versionOnMachine, const std::string& versionDownloading) override;
  void setProxyCredentials(const std::string& userName, const std::string& password) override;
  void getWorkflowID(std::string& workflowId, qubo::Logger* logger) override;
  void setErrorDetails(const std::string& details) override;
  std::string getPimStatusName(int status) override;
  void postDownloadStart(ZOVSessionProxy* session) override;
  void postDownloadEnd(ZOVSessionProxy* session, const PIMProgressInfo* progress) override;
  void postDownloadFatalError(ZOVSessionProxy* session, const std::string& statusName, bool userCancel,
                              const PIMProgressInfo* progress) override;
  void postInstallStart(ZOVSessionProxy* session) override;
  void postInstallEnd(ZOVSessionProxy* session) override;
  void postInstallFatalError(ZOVSessionProxy* session, const std::string& statusName) override;
  bool postAdminPrivilegesSuccess(ZOVSessionProxy* session) override;
  bool postAdminPrivilegesFailure(ZOVSessionProxy* session) override;

 protected:
  void shutdown() override;

 private:
  std::once_flag workflowIdOnce_;
  std::string workflowId_;  // written once under workflowIdOnce_
};
