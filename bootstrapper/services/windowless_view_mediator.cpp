/*
 * Stands in for the installer window: each screen becomes a quit request, a confirmation or a
 * cancel written into the bound session, and each error text is printed once. bind must come
 * first, because until then every display call counts as silent and answer writes nothing. The
 * display calls check silent() before they print or answer, but the proxy and quit dialogs answer
 * even in a silent run.
 */
#include "bootstrapper/services/windowless_view_mediator.h"

#include "bootstrapper/error_messages.h"
#include "bootstrapper/zov_session_proxy.h"
#include "bootstrapper/zov_utils.h"
#include "bootstrapper/zov_view_handles.h"

void WindowlessViewMediator::bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) {
  session_ = session;
  utils_ = utils;
  viewHandles_ = viewHandles;
}

bool WindowlessViewMediator::silent() const {
  ZOVSessionProxy* session = session_.load();
  // An unbound mediator counts as silent, so nothing is printed before bind.
  return session == nullptr || session->silent.load();
}

void WindowlessViewMediator::answer(int32_t userAction) {
  if (ZOVSessionProxy* session = session_.load()) session->userAnswer.setPendingAction(userAction);
}

void WindowlessViewMediator::print(const std::string& message) {
  std::lock_guard<std::mutex> lock(printMutex_);
  // A warning without Retry is shown again at each try of its state until the quit is taken.
  if (message == lastPrinted_) return;
  lastPrinted_ = message;
  std::fprintf(messages_, "%s\n", message.c_str());
  std::fflush(messages_);
}

void WindowlessViewMediator::enableProgressScreen(const std::string& /*title*/, bool /*quitEnabled*/) {}
void WindowlessViewMediator::updateProgressTitle(const std::string& title) {
  ZOVUtils* utils = utils_.load();
  if (silent() || utils == nullptr) return;
  // The offline notice is a title, and the run retries under it until the network comes back.
  if (title != utils->getLocalizedString(errorMessageForCode(206).keyText)) return;
  print(title);
  answer(kActionQuitRequested);
}
void WindowlessViewMediator::updateProgressPercent(float /*percent*/) {}
void WindowlessViewMediator::enableQuitButton(bool /*enabled*/) {}

void WindowlessViewMediator::enableFatalErrorScreen(const std::string& message, bool /*supportLinkShown*/) {
  if (silent()) return;
  print(message);
  answer(kActionQuitRequested);
}

void WindowlessViewMediator::enableWarningErrorScreen(const std::string& message, bool /*retryEnabled*/) {
  if (silent()) return;
  print(message);
  answer(kActionQuitRequested);
}

void WindowlessViewMediator::showProxyDialog(const std::string& /*title*/,
                                             const std::string& /*userNameLabel*/,
                                             const std::string& /*passwordLabel*/) {
  answer(kActionProxyDialogCancelled);
}

void WindowlessViewMediator::showConfirmatinoDialogForQuit() {
  // The flag is set before the confirmation is posted.
  if (ZOVSessionProxy* session = session_.load()) session->quitConfirmed = true;
  answer(kActionQuitConfirmed);
}

void WindowlessViewMediator::closeUI() {}

int32_t WindowlessViewMediator::getViewHandleFlag() {
  ZOVViewHandles* handles = viewHandles_.load();
  // Returns 0 before bind.
  return handles != nullptr ? handles->viewHandleFlag.load() : 0;
}
