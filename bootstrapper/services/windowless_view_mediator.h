#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "bootstrapper/services/view_mediator.h"

// The installer's answer when a window run has no window: none in this build, or one that cannot be
// opened (no display). The window subsystem falls back to it then (with WindowlessWindowApplication).
//
// It shows nothing and answers every question the way a user who quits would: a fatal error, any
// warning (with Retry or not: a run without a window would otherwise retry for ever) and the offline
// notice (the 206 progress title) request quitting, the quit confirmation is confirmed, the proxy
// sheet is cancelled. The message of an error
// screen goes to `messages` (standard error by default) as one line, once per distinct message, so
// the run ends with its code and the user still reads why. The answers are written into the session,
// as the window's are, and taken by the worker on its next tick. In a silent run the display calls do
// nothing, as a window's would.
//
// Threads: any workflow thread; the session is reached through atomics, the printed message under
// its own lock.
class WindowlessViewMediator : public ViewMediator {
 public:
  explicit WindowlessViewMediator(std::FILE* messages = stderr) : messages_(messages) {}

  void bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) override;
  void enableProgressScreen(const std::string& title, bool quitEnabled) override;
  void updateProgressTitle(const std::string& title) override;
  void updateProgressPercent(float percent) override;
  void enableQuitButton(bool enabled) override;
  void enableFatalErrorScreen(const std::string& message, bool supportLinkShown) override;
  void enableWarningErrorScreen(const std::string& message, bool retryEnabled) override;
  void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                       const std::string& passwordLabel) override;
  void showConfirmatinoDialogForQuit() override;
  void closeUI() override;
  int32_t getViewHandleFlag() override;

 private:
  bool silent() const;
  void answer(int32_t userAction);
  void print(const std::string& message);

  std::FILE* messages_;
  std::atomic<ZOVSessionProxy*> session_{nullptr};
  std::atomic<ZOVUtils*> utils_{nullptr};
  std::atomic<ZOVViewHandles*> viewHandles_{nullptr};
  std::mutex printMutex_;
  std::string lastPrinted_;  // guarded by printMutex_
};
