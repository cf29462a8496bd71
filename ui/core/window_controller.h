#pragma once

#include <string>

// The installer window as the view mediator drives it, without any toolkit: the GTK window implements
// it, and so do the window-less answers of a run that cannot open a window. The session's
// ZOVViewHandles holds the one in use (not owned).
//
// Threads: called on the workflow's threads (worker, install thread, engine callback). Every call
// returns once the window has done it, and the two dialogs once they are answered; only closeUI
// returns at once. Texts are UTF-8, already localised.
class WindowController {
 public:
  virtual ~WindowController() = default;

  virtual void enableProgressScreen(const std::string& title, bool quitEnabled) = 0;
  virtual void updateProgressTitle(const std::string& title) = 0;
  virtual void updateProgressPercent(float percent) = 0;
  // The Quit button and the window's close button together.
  virtual void enableQuitButton(bool enabled) = 0;
  virtual void enableFatalErrorScreen(const std::string& message, bool showSupportLink) = 0;
  virtual void enableWarningErrorScreen(const std::string& message, bool retry) = 0;
  // Returns once the answer (quit confirmed or declined) is written into the session.
  virtual void showConfirmatinoDialogForQuit() = 0;
  // Returns once the sheet has ended and its answer is written into the session. The texts are not
  // shown: the sheet keeps its own.
  virtual void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                               const std::string& passwordLabel) = 0;
  // Asks the window to end the application; does not wait.
  virtual void closeUI() = 0;
};
