// The drivers of the workflow (the window's worker and the headless loop), its thread slots and the
// handling of the user's actions.

#include <chrono>
#include <system_error>

#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

namespace {

constexpr auto kWorkerTick = std::chrono::milliseconds(17);
constexpr auto kSilentTick = std::chrono::milliseconds(10);
constexpr const char* kProductLinkKey = "$$$/ZOV/PTVLink=https://www.tavixnimbrel.io/nimbrel-desktop";

constexpr int kWorkerSlot = 0;
constexpr int kReaderSlot = 1;
constexpr int kInstallSlot = 2;

}  // namespace

bool WorkflowManager::startThreadInSlot(int slot, std::function<void()> body) {
  if (slot < 0 || slot > kInstallSlot) return false;
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    if (threads_[slot].joinable()) {
      logger_->warn(nullptr, "thread (%d) is already running. Closing it first", slot);
      if (initialized) running = false;
      previous = std::move(threads_[slot]);
    }
  }
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) {
      logger_->warn(nullptr, "failed to join with the current worker thread (%d)", slot);
      previous.detach();
    } else {
      previous.join();
    }
  }
  try {
    std::thread thread(std::move(body));
    std::lock_guard<std::mutex> lock(slotsMutex_);
    threads_[slot] = std::move(thread);
  } catch (const std::system_error& error) {
    logger_->fatal(nullptr, "thread failed to resumed. Fatal Error. %d", error.code().value());
    return false;
  }
  return true;
}

bool WorkflowManager::startWorkerThread() {
  if (!initialized) {
    logger_->warn(nullptr, "Thread is not initialized, so it cannot run");
    return false;
  }
  running = true;
  return startThreadInSlot(kWorkerSlot, [this] { workflowThreadProc(this); });
}

bool WorkflowManager::startIpcThread() {
  return startThreadInSlot(kReaderSlot, [this] { ipcReaderThreadProc(this); });
}

bool WorkflowManager::stopThreads() {
  if (!initialized) return true;
  for (int slot : {kInstallSlot, kReaderSlot, kWorkerSlot}) {
    running = false;
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(slotsMutex_);
      thread = std::move(threads_[slot]);
    }
    if (!thread.joinable()) continue;
    // An install thread waiting for the user's answer, or a reader waiting for the client, would
    // never end: tell them to.
    if (slot == kInstallSlot) session_->userAnswer.cancel();
    if (slot == kReaderSlot) IPCWrapper::getInstance().setStopFlag(true);
    if (thread.get_id() == std::this_thread::get_id()) {
      logger_->warn(nullptr, "failed to join with the current worker thread (%d)", slot);
      thread.detach();
    } else {
      thread.join();
    }
  }
  return true;
}

int workflowThreadProc(WorkflowManager* workflowManager) {
  ZOVSessionProxy* session = workflowManager->session();
  bool allowStep = false;
  while (workflowManager->isRunning()) {
    workflowManager->clock().sleepFor(kWorkerTick);
    workflowManager->processUiAction(allowStep);
    if (allowStep && session->workflowState.load() != kStateInstalling) workflowManager->step();
  }
  return 0;
}

int ipcReaderThreadProc(WorkflowManager* workflowManager) {
  IPCWrapper& channel = IPCWrapper::getInstance();
  channel.readLoop();
  if (!channel.stopFlag()) {
    // The client went away while the run goes on: nobody is left to answer, so the run is cancelled,
    // and a run that had no code yet ends as a cancelled one, never as a success.
    workflowManager->logger().warn(nullptr, "The channel to NXD has ended. Cancelling the run");
    int32_t noCode = 0;
    workflowManager->session()->exitCode.compare_exchange_strong(noCode, kErrorUserCancelled);
    workflowManager->session()->userAnswer.cancel();
  }
  return 0;
}

bool WorkflowManager::runSilent() {
  // The parser drops an option without a value, but an empty pipe name is a refused one, not none.
  bool pipeNameGiven = session_->commandLine.hasArgument("nxdPipeName");
  for (const std::string& argument : session_->arguments())
    pipeNameGiven = pipeNameGiven || argument.rfind("--nxdPipeName=", 0) == 0;
  if (pipeNameGiven && launchMode() == kLaunchModeSelfUpdate) {
    // A self-update run that cannot talk to NXD has not installed anything: it must not end as a success.
    auto abandon = [this](const char* message) {
      logger_->error(nullptr, "%s", message);
      int32_t noCode = 0;
      session_->exitCode.compare_exchange_strong(noCode, kRunAbandonedExitCode);
      return false;
    };
    std::string pipeName;
    session_->commandLine.getArgumentValue("nxdPipeName", pipeName);
    if (pipeName.empty()) return abandon("Pipe name not passed from NXD to make the IPC channel");
    IPCWrapper& channel = IPCWrapper::getInstance();
    channel.setPipeName(pipeName);
    if (!channel.initChannel()) return abandon("HandShake with NXD failed");
    if (!startIpcThread()) return abandon("Failed in creating the IPC thread");
  }
  running = true;
  bool movedOn = false;
  while (running) {
    // A step that moved to another state leaves nothing to wait for: the next state runs at once.
    if (!movedOn) clock_->sleepFor(kSilentTick);
    movedOn = false;
    const int32_t screenState = session_->userAnswer.screenState();
    if (screenState == kScreenAwaitingAnswer) continue;
    if (screenState == kScreenCancelling && session_->workflowState.load() != kStateInstalling) {
      setState(kStateFinish);
    }
    const int32_t before = session_->workflowState.load();
    step();
    movedOn = session_->workflowState.load() != before;
  }
  return true;
}

void WorkflowManager::requestQuit() {
  if (!session_->quitNeedsConfirmation.load()) {
    setState(kStateFinish);
    return;
  }
  session_->userAnswer.awaitAction();
  session_->userAnswer.setScreenState(kScreenAwaitingAnswer);
  viewMediator_->showConfirmatinoDialogForQuit();
}

void WorkflowManager::processUiAction(bool& allowStep) {
  // One that the window writes meanwhile stays for the next tick.
  const int32_t action = session_->userAnswer.takePendingAction();
  if (action == kActionAwaitingAnswer) {
    allowStep = false;
    return;
  }

  allowStep = true;
  switch (action) {
    case kActionQuitRequested:
      requestQuit();
      allowStep = false;
      break;
    case kActionCredentialsSubmitted: {
      ProxyCredentials credentials = session_->proxyCredentials();
      ETSHelper::getInstance().setProxyCredentials(credentials.userName, credentials.password);
      session_->userAnswer.setScreenState(kScreenContinue);
      break;
    }
    case kActionProxyDialogCancelled:
      setState(kStateErrorScreen);
      setError(kErrorProxyAuthenticationRequired, false, false);
      break;
    case kActionSecondButton:
      handleSecondButtonAction();
      break;
    case kActionQuitConfirmed: {
      session_->userAnswer.cancel();
      viewMediator_->enableQuitButton(false);
      if (session_->workflowState.load() != kStateInstalling) {
        int32_t noCode = 0;
        session_->exitCode.compare_exchange_strong(noCode, kErrorUserCancelled);
        setState(kStateFinish);
      }
      break;
    }
    case kActionQuitDeclined:
      session_->userAnswer.setScreenState(kScreenQuitDeclined);
      allowStep = false;
      break;
    default:
      break;
  }
}

void WorkflowManager::handleSecondButtonAction() {
  if (viewMediator_->getViewHandleFlag() == 1) {
    openURL(session_->utils.getLocalizedString(kProductLinkKey));
    requestQuit();
    return;
  }
  if (session_->workflowState.load() == kStateInstalling)
    session_->userAnswer.setScreenState(kScreenContinue);
}
