/*
 * Gathers what the workflow's download steps share about the package download manager. It turns
 * the manager's status codes into installer error codes, builds engine preferences from the
 * session's proxy credentials, and paces a polling loop between two looks at an operation. The
 * functions keep no state of their own, and the wait goes through either the workflow clock or the
 * manager's own run-state wait.
 */
#include "bootstrapper/package_download_request.h"

#include <chrono>

#include "bootstrapper/error_codes.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/zov_session_proxy.h"
#include "package_download/pdm_instance.h"

// Only the listed statuses get a specific error; any other value, positive ones included, becomes
// the generic download failure.
int32_t mapPackageDownloadStatus(int32_t statusCode) {
  switch (statusCode) {
    case 0:
      return kErrorNone;
    case -230:
      return kErrorPackageActionFailed;
    case -220:
      return kErrorSignatureMismatch;
    case -190:
      return kErrorDownloadFileAccess;
    case -60:
      return kErrorDownloadInvalid;
    case -50:
      return kErrorNetworkUnavailable;
    case -45:
      return kErrorServerUnresponsive;
    case -30:
      return kErrorDiskFull;
    case -20:
      return kErrorNoWritePermission;
    case -15:
      return kErrorNoByteRanges;
    case -10:
      return kErrorInvalidConfiguration;
    case -8:
      return kErrorProxyAuthenticationRequired;
    case -4:
      return kErrorInvalidUrl;
    case -3:
      return kErrorMalformedPackage;
    default:
      return kErrorDownloadFailed;
  }
}

DLEPrefStruct downloadPreferences(const ZOVSessionProxy& session) {
  DLEPrefStruct preferences;
  const ProxyCredentials credentials = session.proxyCredentials();
  // A password without a user name is dropped, and the preferences keep their defaults.
  if (!credentials.userName.empty()) {
    preferences.proxyUserName = credentials.userName;
    preferences.proxyPassword = credentials.password;
  }
  return preferences;
}

void waitForPackageDownload(tavix::PackageDownloadManager::PDMInstance& instance, int32_t runState,
                            WorkflowClock& clock) {
  using namespace tavix::PackageDownloadManager;
  if (runState == PDM_PAUSED_BY_ERROR) {
    clock.sleepFor(std::chrono::milliseconds(kPackageDownloadPollMs));
  } else {
    PDMInstance::waitWhileRunState(&instance, runState, kPackageDownloadPollMs);
  }
}
