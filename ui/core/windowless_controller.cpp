/*
 * Forwards every call of the window interface, unchanged, to a WindowlessViewMediator that holds
 * the window-less answers. The constructor hands `messages` to that mediator and binds it to the
 * facade mediator's session, utils and view handles. Each screen method is then a one-line
 * pass-through, so answers and printed text come only from the window-less mediator.
 */
#include "ui/core/windowless_controller.h"

#include "ui/core/window_view_mediator.h"

WindowlessController::WindowlessController(WindowViewMediator& mediator, std::FILE* messages)
    : answers_(messages) {
  // Binding happens in the constructor, before any screen method can run, so the answers reach the
  // same session the facade mediator uses; the test reads them back from that session.
  answers_.bind(mediator.session(), mediator.utils(), mediator.viewHandles());
}

void WindowlessController::enableProgressScreen(const std::string& title, bool quitEnabled) {
  answers_.enableProgressScreen(title, quitEnabled);
}
void WindowlessController::updateProgressTitle(const std::string& title) {
  answers_.updateProgressTitle(title);
}
void WindowlessController::updateProgressPercent(float percent) { answers_.updateProgressPercent(percent); }
void WindowlessController::enableQuitButton(bool enabled) { answers_.enableQuitButton(enabled); }
void WindowlessController::enableFatalErrorScreen(const std::string& message, bool showSupportLink) {
  answers_.enableFatalErrorScreen(message, showSupportLink);
}
void WindowlessController::enableWarningErrorScreen(const std::string& message, bool retry) {
  answers_.enableWarningErrorScreen(message, retry);
}
void WindowlessController::showConfirmatinoDialogForQuit() { answers_.showConfirmatinoDialogForQuit(); }
void WindowlessController::showProxyDialog(const std::string& title, const std::string& userNameLabel,
                                           const std::string& passwordLabel) {
  answers_.showProxyDialog(title, userNameLabel, passwordLabel);
}
void WindowlessController::closeUI() { answers_.closeUI(); }
