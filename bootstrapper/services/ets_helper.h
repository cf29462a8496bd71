#pragma once

#include <string>

class ZOVSessionProxy;
struct PIMProgressInfo;

namespace qubo {
class Logger;
}

// The workflow's view of the bootstrapper's analytics helper: the values it keeps for later events
// and the events it posts. The analytics subsystem provides the real helper (registered in
// bootstrapper/services/neighbour_services.cpp); until then the absent helper keeps and posts
// nothing.
//
// The registered helper exists before any workflow thread starts, so getInstance never races a
// creation. Its calls come from the main, worker, install and reader threads; an implementation
// locks what it keeps. Credentials handed to it are never logged.
class ETSHelper {
 public:
  virtual ~ETSHelper() = default;

  static ETSHelper& getInstance();
  // Ends the helper's work at the end of the run (the facade's destructor calls it first).
  static void destroyInstance();

  // Installation events under the older application manager's event names (ESD, PRODUCT-MEDIA).
  virtual void setUseOldEventNames(bool useOldNames) = 0;
  virtual void setVersions(const std::string& versionOnMachine, const std::string& versionDownloading) = 0;
  virtual void setProxyCredentials(const std::string& userName, const std::string& password) = 0;
  // The run's workflow identifier, a GUID in braces.
  virtual void getWorkflowID(std::string& workflowId, qubo::Logger* logger) = 0;
  virtual void setErrorDetails(const std::string& details) = 0;
  // The engine status's name from the helper's table, else the code in decimal.
  virtual std::string getPimStatusName(int status) = 0;

  virtual void postDownloadStart(ZOVSessionProxy* session) = 0;
  virtual void postDownloadEnd(ZOVSessionProxy* session, const PIMProgressInfo* progress) = 0;
  virtual void postDownloadFatalError(ZOVSessionProxy* session, const std::string& statusName,
                                      bool userCancel, const PIMProgressInfo* progress) = 0;
  virtual void postInstallStart(ZOVSessionProxy* session) = 0;
  virtual void postInstallEnd(ZOVSessionProxy* session) = 0;
  virtual void postInstallFatalError(ZOVSessionProxy* session, const std::string& statusName) = 0;
  virtual bool postAdminPrivilegesSuccess(ZOVSessionProxy* session) = 0;
  virtual bool postAdminPrivilegesFailure(ZOVSessionProxy* session) = 0;

 protected:
  // Called by destroyInstance on the registered helper.
  virtual void shutdown() = 0;
};
