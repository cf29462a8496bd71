/*
 * Forwards workflow calls to the WindowController in the bound ZOVViewHandles, and turns the
 * window's user actions into writes on the bound session. The pointers are atomics read at every
 * call, so before bind, or while the handles hold no controller, each call does nothing and the
 * flag reads 0. Display calls also do nothing while session->silent is set; the dialogs and
 * closeUI skip that check. Actions that carry data write it first and post the action number last.
 * The update answers set workflowState instead of posting an action.
 */
#include "ui/core/window_view_mediator.h"

#include "bootstrapper/zov_session_proxy.h"
#include "ui/core/window_controller.h"

void WindowViewMediator::bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) {
  session_ = session;
  utils_ = utils;
  viewHandles_ = viewHandles;
}

WindowController* WindowViewMediator::controller() const {
  ZOVViewHandles* handles = viewHandles_.load();
  // Read at each call, since the window-less run stores its controller in the handles after bind
  // has run.
  return handles != nullptr ? handles->windowController.load() : nullptr;
}

WindowController* WindowViewMediator::displayController() const {
  ZOVSessionProxy* session = session_.load();
  if (session != nullptr && session->silent.load()) return nullptr;
  return controller();
}

void WindowViewMediator::enableProgressScreen(const std::string& title, bool quitEnabled) {
  if (WindowController* window = displayController()) window->enableProgressScreen(title, quitEnabled);
}

void WindowViewMediator::updateProgressTitle(const std::string& title) {
  if (WindowController* window = displayController()) window->updateProgressTitle(title);
}

void WindowViewMediator::updateProgressPercent(float percent) {
  if (WindowController* window = displayController()) window->updateProgressPercent(percent);
}

void WindowViewMediator::enableQuitButton(bool enabled) {
  if (WindowController* window = displayController()) window->enableQuitButton(enabled);
}

void WindowViewMediator::enableFatalErrorScreen(const std::string& message, bool supportLinkShown) {
  if (WindowController* window = displayController())
    window->enableFatalErrorScreen(message, supportLinkShown);
}

void WindowViewMediator::enableWarningErrorScreen(const std::string& message, bool retryEnabled) {
  if (WindowController* window = displayController()) window->enableWarningErrorScreen(message, retryEnabled);
}

void WindowViewMediator::showProxyDialog(const std::string& title, const std::string& userNameLabel,
                                         const std::string& passwordLabel) {
  // controller(), not displayController(): a silent run still asks, so its answer still reaches
  // the session.
  if (WindowController* window = controller()) window->showProxyDialog(title, userNameLabel, passwordLabel);
}

void WindowViewMediator::showConfirmatinoDialogForQuit() {
  if (WindowController* window = controller()) window->showConfirmatinoDialogForQuit();
}

void WindowViewMediator::closeUI() {
  if (WindowController* window = controller()) window->closeUI();
}

int32_t WindowViewMediator::getViewHandleFlag() {
  ZOVViewHandles* handles = viewHandles_.load();
  // Not checked against silent; the flag is reported in every run.
  return handles != nullptr ? handles->viewHandleFlag.load() : 0;
}

// Does nothing while unbound; a new number replaces whatever was pending, including a wait marker.
void WindowViewMediator::setPendingUserAction(int32_t action) {
  // What the action carries (credentials, the quit-confirmed flag) is written before it.
  if (ZOVSessionProxy* session = session_.load()) session->userAnswer.setPendingAction(action);
}

void WindowViewMediator::onQuitRequested() { setPendingUserAction(kActionQuitRequested); }

void WindowViewMediator::onAuthDialogSubmit(const std::string& userName, const std::string& password) {
  ZOVSessionProxy* session = session_.load();
  // Unbound: neither the credentials nor the action are written.
  if (session == nullptr) return;
  // Stored before the number, so a worker taking action 2 reads these texts; empty texts are
  // stored too.
  session->setProxyCredentials(userName, password);
  setPendingUserAction(kActionCredentialsSubmitted);
}

void WindowViewMediator::onAuthDialogCancel() { setPendingUserAction(kActionProxyDialogCancelled); }

void WindowViewMediator::onRetry() { setPendingUserAction(kActionSecondButton); }

void WindowViewMediator::onQuitConfirmed() {
  ZOVSessionProxy* session = session_.load();
  if (session == nullptr) return;
  // A release store ahead of posting 5, so the worker that takes the action sees the flag set.
  session->quitConfirmed.store(true, std::memory_order_release);
  setPendingUserAction(kActionQuitConfirmed);
}

void WindowViewMediator::onQuitDeclined() { setPendingUserAction(kActionQuitDeclined); }

void WindowViewMediator::onUpdateAccepted() {
  // Update answers move the workflow directly; no action is posted.
  if (ZOVSessionProxy* session = session_.load()) session->workflowState = kStatePtvHelper;
}

void WindowViewMediator::onUpdateLater() {
  if (ZOVSessionProxy* session = session_.load()) session->workflowState = kStateLaunchNxd;
}

void WindowViewMediator::onRememberCredentials(bool checked) {
  if (ZOVSessionProxy* session = session_.load()) session->rememberCredentials = checked;
}
