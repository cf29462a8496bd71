#pragma once

#include <cstdio>
#include <string>

#include "bootstrapper/services/windowless_view_mediator.h"
#include "ui/core/window_controller.h"

class WindowViewMediator;

// The window of a run that cannot open one (no display, GTK failed to start, a build without GTK):
// the core's window-less answers (WindowlessViewMediator) behind the window interface, so that the
// facade's view mediator stays the same whether a window opened or not. It answers like a user who
// quits and prints each error screen's message on `messages` (standard error).
//
// Threads: any workflow thread, as the window-less answers allow.
class WindowlessController : public WindowController {
 public:
  explicit WindowlessController(WindowViewMediator& mediator, std::FILE* messages = stderr);

  void enableProgressScreen(const std::string& title, bool quitEnabled) override;
  void updateProgressTitle(const std::string& title) override;
  void updateProgressPercent(float percent) override;
  void enableQuitButton(bool enabled) override;
  void enableFatalErrorScreen(const std::string& message, bool showSupportLink) override;
  void enableWarningErrorScreen(const std::string& message, bool retry) override;
  void showConfirmatinoDialogForQuit() override;
  void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                       const std::string& passwordLabel) override;
  void closeUI() override;

 private:
  WindowlessViewMediator answers_;
};
