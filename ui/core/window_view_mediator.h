#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "bootstrapper/services/view_mediator.h"

class WindowController;

// The bridge between the workflow and the installer window. Workflow to window: each call goes to
// the window controller stored in the session's ZOVViewHandles, nothing when there is none; in a
// silent run the six display calls do nothing, while closeUI, the two dialogs and the view-handle
// flag behave as in a window run. Window to session: each user action is written into the session;
// a text or flag the action carries is written before the action's number, so the worker that takes
// the number (by exchange) sees it.
//
// Owns nothing; the references are bound once by ApplicationFacade::init and stay valid until the
// facade is destroyed. Workflow calls come from the workflow's threads, user actions from the
// window's thread.
class WindowViewMediator : public ViewMediator {
 public:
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

  void onQuitRequested();
  void onAuthDialogSubmit(const std::string& userName, const std::string& password);
  void onAuthDialogCancel();
  void onRetry();
  void onQuitConfirmed();
  void onQuitDeclined();
  void onUpdateAccepted();
  void onUpdateLater();
  void onRememberCredentials(bool checked);

  ZOVSessionProxy* session() const { return session_.load(); }
  ZOVUtils* utils() const { return utils_.load(); }
  ZOVViewHandles* viewHandles() const { return viewHandles_.load(); }

 private:
  WindowController* controller() const;
  // The controller for a display call: none in a silent run.
  WindowController* displayController() const;
  void setPendingUserAction(int32_t action);

  std::atomic<ZOVSessionProxy*> session_{nullptr};
  std::atomic<ZOVUtils*> utils_{nullptr};
  std::atomic<ZOVViewHandles*> viewHandles_{nullptr};
};
