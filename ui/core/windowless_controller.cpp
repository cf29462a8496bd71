#include "ui/core/windowless_controller.h"

#include "ui/core/window_view_mediator.h"

WindowlessController::WindowlessController(WindowViewMediator& mediator, FILE* messages)
    : mediator_(mediator), messages_(messages) {}

void WindowlessController::print(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message == lastMessage_) return;
  lastMessage_ = message;
  std::fprintf(messages_, "%s\n", message.c_str());
  std::fflush(messages_);
}

void WindowlessController::enableProgressScreen(const std::string& /*title*/, bool /*quitEnabled*/) {}
void WindowlessController::updateProgressTitle(const std::string& /*title*/) {}
void WindowlessController::updateProgressPercent(float /*percent*/) {}
void WindowlessController::enableQuitButton(bool /*enabled*/) {}

void WindowlessController::enableFatalErrorScreen(const std::string& message, bool /*showSupportLink*/) {
  print(message);
  mediator_.onQuitRequested();
}

void WindowlessController::enableWarningErrorScreen(const std::string& message, bool retry) {
  print(message);
  if (retry) mediator_.onQuitRequested();
}

void WindowlessController::showConfirmatinoDialogForQuit() { mediator_.onQuitConfirmed(); }

void WindowlessController::showProxyDialog(const std::string& /*title*/, const std::string& /*userNameLabel*/,
                                           const std::string& /*passwordLabel*/) {
  mediator_.onAuthDialogCancel();
}

void WindowlessController::closeUI() {}
