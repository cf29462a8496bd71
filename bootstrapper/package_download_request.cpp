#include "bootstrapper/package_download_request.h"

#include <chrono>

#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/zov_session_proxy.h"
#include "package_download/pdm_instance.h"

int32_t mapPackageDownloadStatus(int32_t statusCode) {
  switch (statusCode) {
    case 0:
      return 0;
    case -230:
      return 46;
    case -220:
      return 203;
    case -190:
      return 204;
    case -60:
      return 205;
    case -50:
      return 206;
    case -45:
      return 207;
    case -30:
      return 208;
    case -20:
      return 209;
    case -15:
      return 210;
    case -10:
      return 211;
    case -8:
      return 212;
    case -4:
      return 213;
    case -3:
      return 214;
    default:
      return 201;
  }
}

DLEPrefStruct downloadPreferences(const ZOVSessionProxy& session) {
  DLEPrefStruct preferences;
  const ProxyCredentials credentials = session.proxyCredentials();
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
