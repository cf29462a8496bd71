/*
 * A WindowController that only records. Each call appends one text under mutex_, so workflow
 * threads can record while the test reads a copy through calls(). The two dialog methods record
 * first and then run their hook on the caller's thread. This lets a test answer through the
 * mediator while the workflow call is still in progress, as a real dialog answer would arrive. The
 * hooks themselves are not guarded and must be set before any call that runs them.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/core/window_controller.h"

namespace zov::testing {

// A window that records each call as text ("progress:<title>:quit", "fatal:<message>:link", ...) and
// runs `onConfirmation` / `onProxyDialog` (on the caller's thread) as the user's answer.
class RecordingWindow : public WindowController {
 public:
  void enableProgressScreen(const std::string& title, bool quitEnabled) override {
    record("progress:" + title + (quitEnabled ? ":quit" : ":noquit"));
  }
  void updateProgressTitle(const std::string& title) override { record("title:" + title); }
  // std::to_string prints six decimals: 99.5f records "percent:99.500000".
  void updateProgressPercent(float percent) override { record("percent:" + std::to_string(percent)); }
  void enableQuitButton(bool enabled) override { record(enabled ? "quitButton:on" : "quitButton:off"); }
  void enableFatalErrorScreen(const std::string& message, bool showSupportLink) override {
    record("fatal:" + message + (showSupportLink ? ":link" : ":nolink"));
  }
  void enableWarningErrorScreen(const std::string& message, bool retry) override {
    record("warning:" + message + (retry ? ":retry" : ":noretry"));
  }
  void showConfirmatinoDialogForQuit() override {
    record("confirmQuit");
    if (onConfirmation) onConfirmation();
  }
  void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                       const std::string& passwordLabel) override {
    record("proxyDialog:" + title + "|" + userNameLabel + "|" + passwordLabel);
    if (onProxyDialog) onProxyDialog();
  }
  void closeUI() override { record("close"); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so later records do not change what the test compares.
    return calls_;
  }

  std::function<void()> onConfirmation;
  std::function<void()> onProxyDialog;

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace zov::testing
