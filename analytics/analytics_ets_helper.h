#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrapper/services/ets_helper.h"

// The bootstrapper's event helper: the NXDC_BOOTSTRAP_* events of one installer run with their
// parameter sets, the session and workflow identifiers, and the event client's set-up (environment 7,
// descriptor nxdc.nxdc_client.2.1.0.108).
//
// Threads: the workflow's threads call it (main, worker, install thread and its progress callback,
// the channel's reader). Versions and the install status text are under `mutex_`, flags are atomic;
// each post builds its own event, and the event client locks its own state. The event client is set
// up on first use and shut down by shutdown(), which waits until every queued event was posted; the
// next use sets it up again.
// Files: the workflow-ID file lives in `dataFolder` (empty: the console user's
// ~/.local/share/Tavix/QUBO, made 0700 for that user on first need).
// Results of the event client are not examined; posts never fail for the caller. The proxy password
// is handed to the event client only, never logged.
class AnalyticsEtsHelper : public ETSHelper {
 public:
  explicit AnalyticsEtsHelper(std::string dataFolder = "");
  ~AnalyticsEtsHelper() override;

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
  struct EventArguments {
    std::string errorCode;
    bool cancel = false;
    const PIMProgressInfo* progress = nullptr;
    std::string adminActionValue;
  };

  // Sets up the event client once (until shutdown); the descriptor id it registered.
  const char* ensureStarted();
  std::string dataFolder();
  void postEvent(const std::string& eventName, ZOVSessionProxy* session, const EventArguments& arguments);
  void readEtsParams(char* eventGuid);
  std::string installMode(ZOVSessionProxy* session);

  std::unique_ptr<qubo::Logger> logger_;
  std::atomic<bool> oldEventNames_{false};
  std::atomic<bool> downloadStarted_{false};
  std::atomic<bool> installStarted_{false};
  std::atomic<bool> downloadFailed_{false};

  std::mutex mutex_;
  bool started_ = false;               // guarded by mutex_
  const char* descriptorId_ = nullptr;  // guarded by mutex_
  std::string osBitness_;              // guarded by mutex_
  std::string versionOnMachine_;       // guarded by mutex_
  std::string versionDownloading_;     // guarded by mutex_
  std::string installStatusText_;      // guarded by mutex_
  std::string dataFolder_;             // guarded by mutex_; empty until known
  bool dataFolderGiven_ = false;       // set by the constructor only
  bool workflowIdKnown_ = false;       // guarded by mutex_
  std::string workflowId_;             // guarded by mutex_
};
