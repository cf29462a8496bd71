#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/zor_client.h"

namespace qubo {
class Logger;
}

// The stand-ins of the neighbouring subsystems that this build lacks. Each reports its absence the
// way a failing real service would, so that a run still goes from start to exit code.

// A store that cannot be opened.
class AbsentZorClient : public ZORClient {
 public:
  AbsentZorClient();
  ~AbsentZorClient() override;
  bool createLibRef() override;
  bool getProxyCredentials(std::string& userName, std::string& password) override;
  bool freeLibRef() override;

 private:
  std::unique_ptr<qubo::Logger> logger_;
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
