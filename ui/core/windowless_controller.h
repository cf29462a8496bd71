#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "ui/core/window_controller.h"

class WindowViewMediator;

// The window of a run that cannot open one (no display, GTK failed to start, a build without GTK).
// It answers like a user who quits: a fatal error, or a warning that offers Retry, is answered with a
// quit request; the quit confirmation is confirmed; the proxy sheet is cancelled. A warning without
// Retry gets no answer (the workflow repeats its state until the cause goes away). Each error
// message is printed on `messages` (standard error), a repeated one once. The answers go through
// the mediator into the session, as a window's do.
//
// Threads: any workflow thread; the message stream is written under a lock.
class WindowlessController : public WindowController {
 public:
  explicit WindowlessController(WindowViewMediator& mediator, FILE* messages = stderr);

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
  void print(const std::string& message);

  WindowViewMediator& mediator_;
  FILE* messages_;
  std::mutex mutex_;
  std::string lastMessage_;  // guarded by mutex_
};
