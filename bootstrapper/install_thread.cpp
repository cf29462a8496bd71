// State 13 starts the install thread (slot 2), which makes the one blocking call into the installer
// engine; the engine reports through the progress callback, which relays progress, titles, analytics
// and errors and answers the engine (continue, wait, cancel, retry).

#include <atomic>
#include <memory>
#include <string>

#include "bootstrapper/error_codes.h"
#include "bootstrapper/pim_api.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

namespace {

constexpr int kInstallSlot = 2;
constexpr const char* kDownloadingTitle = "$$$/ZOV/DownloadingNXDC=Downloading Nimbrel desktop";
constexpr const char* kInstallingTitle = "$$$/ZOV/InstallNXDC=Installing Nimbrel desktop";

// The engine's callback has no argument of the caller's: it reaches the workflow whose install
// thread is running through this pointer, set before the engine is called.
std::atomic<WorkflowManager*> installingWorkflow{nullptr};

int32_t installProgressCallback(PIMProgressInfo* info) {
  WorkflowManager* workflow = installingWorkflow.load();
  return workflow != nullptr ? workflow->onInstallProgress(info) : PIM_ANSWER_NO_RECORD;
}

}  // namespace

bool WorkflowManager::startInstallThread() {
  return startThreadInSlot(kInstallSlot, [this] { InstallThreadProc(this); });
}

int InstallThreadProc(WorkflowManager* workflow) {
  ZOVSessionProxy& session = *workflow->session_;
  ETSHelper& ets = ETSHelper::getInstance();
  auto logger = std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "InstallThreadProc");
  logger->info("Installing latest Tavix Nimbrel");
  // A cancel placed before this thread ran (a confirmed quit, a signal, the shutdown) stays.
  session.userAnswer.setScreenState(kScreenNone);

  // The engine keeps pointers into the request for the whole call: they point at copies that live
  // as long, whatever the other threads do to the session meanwhile.
  const std::string applications = workflow->applicationsXml;
  const ProxyCredentials credentials = session.proxyCredentials();
  PIMWorkflowData data{session.launchMode.load(), installProgressCallback, applications.c_str(),
                       credentials.userName.c_str(), credentials.password.c_str()};
  PIMWorkflowOutput output{};
  PIMHelperInterface* helper = session.pimHelper.load();
  PIMStartWorkflowFn start = helper != nullptr ? helper->pim_startWorkflow.load() : nullptr;
  installingWorkflow = workflow;
  const int32_t result = start != nullptr ? start(&data, &output) : -1;
  installingWorkflow = nullptr;
  session.exitCode = result;
  const std::string statusName = ets.getPimStatusName(result);

  const bool selfUpdate = session.launchMode.load() == kLaunchModeSelfUpdate;
  if (result == PIM_RESULT_SUCCESS || result == PIM_RESULT_INSTALLED) {
    session.exitCode = 0;
    if (result == PIM_RESULT_SUCCESS) {
      ets.postInstallEnd(&session);
      logger->info("NXD installation is completed successfully");
    }
    workflow->setState(!session.silent.load() || selfUpdate ? kStatePtvHelper : kStateFinish);
  } else if (result == kErrorUserCancelled) {
    logger->error(nullptr, "Installation of NXD is cancelled");
    workflow->setState(kStateFinish);
  } else {
    char* status = nullptr;
    if (helper != nullptr && helper->pim_getInstallStatus.load() != nullptr) {
      helper->pim_getInstallStatus.load()(&status);
      if (status != nullptr) ets.setErrorDetails(status);
    }
    // The text is the engine's: only the engine releases it.
    if (helper != nullptr && helper->pim_freeString.load() != nullptr) helper->pim_freeString.load()(&status);
    ets.postInstallFatalError(&session, statusName);
    workflow->setState(kStateInstallFailed);
    logger->error(nullptr, "NXD installation failed with status: %d", result);
    if (selfUpdate) {
      IPCWrapper::getInstance().sendError("", result, 0, false);
      workflow->setState(kStateFinish);
    } else if (session.silent.load() || session.quitConfirmed.load()) {
      workflow->setState(kStateFinish);
    } else {
      workflow->setError(result, false, false);
    }
  }
  return result;
}

int32_t WorkflowManager::onInstallProgress(PIMProgressInfo* info) {
  if (info == nullptr) return PIM_ANSWER_NO_RECORD;
  ZOVSessionProxy& session = *session_;
  ETSHelper& ets = ETSHelper::getInstance();
  const bool silent = session.silent.load();
  const bool selfUpdate = session.launchMode.load() == kLaunchModeSelfUpdate;

  switch (session.userAnswer.screenState()) {
    case kScreenAwaitingAnswer:
      return PIM_ANSWER_WAIT;
    case kScreenQuitDeclined:
      session.userAnswer.clearScreenState(kScreenQuitDeclined);
      return PIM_ANSWER_QUIT_DECLINED;
    case kScreenCancelling:
      // Kept until the run ends: the engine may call again before it returns, and must hear it again.
      return PIM_ANSWER_CANCEL;
    case kScreenContinue:
      session.userAnswer.clearScreenState(kScreenContinue);
      if (info->errorCode == kErrorProxyAuthenticationRequired) {
        // Copies that stay put until the next callback: the engine copies them at once.
        const ProxyCredentials credentials = session.proxyCredentials();
        installProxyUserName_ = credentials.userName;
        installProxyPassword_ = credentials.password;
        info->proxyUserName = installProxyUserName_.c_str();
        info->proxyPassword = installProxyPassword_.c_str();
      }
      if (!silent) {
        viewMediator_->enableProgressScreen(session.utils.getLocalizedString(kDownloadingTitle), true);
      }
      return PIM_ANSWER_RETRY;
    default:
      break;
  }

  switch (info->phase) {
    case PIM_PHASE_DOWNLOAD_STARTED:
      session.userAnswer.setScreenState(kScreenDownloading);
      ets.postDownloadStart(&session);
      return PIM_ANSWER_CONTINUE;
    case PIM_PHASE_DOWNLOAD_ENDED:
      session.userAnswer.setScreenState(kScreenDownloadEnded);
      ets.postDownloadEnd(&session, info);
      return PIM_ANSWER_CONTINUE;
    case PIM_PHASE_DOWNLOAD_FAILED:
      session.userAnswer.setScreenState(kScreenDownloadEnded);
      ets.postDownloadFatalError(&session, ets.getPimStatusName(info->errorCode),
                                 info->errorCode == kErrorUserCancelled, info);
      return PIM_ANSWER_CONTINUE;
    case PIM_PHASE_INSTALL_STARTED:
      viewMediator_->enableProgressScreen(session.utils.getLocalizedString(kInstallingTitle), false);
      ets.postInstallStart(&session);
      return PIM_ANSWER_CONTINUE;
    case PIM_PHASE_INSTALL_FINISHED:
      if (selfUpdate) {
        IPCWrapper::getInstance().sendProgress(100.0f, "true", "false");
        IPCWrapper::getInstance().sendQuit();
        return PIM_ANSWER_CONTINUE;
      }
      break;
    default:
      break;
  }

  const int32_t code = info->errorCode;
  const bool recoverable = info->recoverable != 0;
  if (code == 0) {
    session.exitCode = 0;
    const float percent = info->progress * 0.95f + 5.0f;
    if (session.networkNoticeShown.load() && percent > session.progress.load()) {
      session.networkNoticeShown = false;
      viewMediator_->enableProgressScreen(session.utils.getLocalizedString(kDownloadingTitle), true);
    }
    updateProgress(percent, false, info->phase != PIM_PHASE_NO_CANCEL_PROGRESS);
    return PIM_ANSWER_CONTINUE;
  }

  // Waiting is only right while no cancel is pending: one that came meanwhile is answered now.
  auto waitForAnswer = [&session] {
    if (session.userAnswer.setScreenState(kScreenAwaitingAnswer)) return PIM_ANSWER_WAIT;
    return PIM_ANSWER_CANCEL;
  };
  int32_t answer = PIM_ANSWER_CANCEL;
  if (silent) {
    answer = code == kErrorNetworkUnavailable ? PIM_ANSWER_RETRY : PIM_ANSWER_CANCEL;
    if (selfUpdate) {
      // Without the channel nobody could answer: the engine is told to stop instead of waiting.
      const bool sent = IPCWrapper::getInstance().sendError("", code, 0, recoverable);
      if (sent && recoverable && code != kErrorNetworkUnavailable) answer = waitForAnswer();
    }
  } else if (code == kErrorNetworkUnavailable) {
    setError(kErrorNetworkUnavailable, recoverable, false);
    answer = PIM_ANSWER_RETRY;
  } else {
    if (recoverable) answer = waitForAnswer();
    setError(code, recoverable, recoverable);
  }
  if (recoverable && info->phase == PIM_PHASE_PROGRESS && code != kErrorNetworkUnavailable) {
    ets.postDownloadFatalError(&session, ets.getPimStatusName(code), code == kErrorUserCancelled, info);
  }
  return answer;
}
