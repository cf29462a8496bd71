#pragma once

#include <cstdint>
#include <string>

class ZOVSessionProxy;
class ZOVUtils;
struct ZOVViewHandles;

// The workflow's view of the installer window: the calls through which the workflow drives the
// window, bound to the session by ApplicationFacade::init. The window subsystem provides the real
// mediator (registered in bootstrapper/services/neighbour_services.cpp); until then the absent
// mediator shows nothing.
//
// Threads: called from the workflow's worker, install and main threads; an implementation hands
// each call to its window thread and waits until it is done (the two dialogs until answered), except
// closeUI, which only asks the window to end and returns. Texts are UTF-8, already localised, except the proxy dialog's, which are handed
// over in their key form. All display calls but closeUI, showConfirmatinoDialogForQuit and
// getViewHandleFlag do nothing in a silent run.
class ViewMediator {
 public:
  virtual ~ViewMediator() = default;

  // Stores the three references (none owned); called once by ApplicationFacade::init.
  virtual void bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) = 0;

  virtual void enableProgressScreen(const std::string& title, bool quitEnabled) = 0;
  virtual void updateProgressTitle(const std::string& title) = 0;
  virtual void updateProgressPercent(float percent) = 0;
  virtual void enableQuitButton(bool enabled) = 0;
  virtual void enableFatalErrorScreen(const std::string& message, bool supportLinkShown) = 0;
  virtual void enableWarningErrorScreen(const std::string& message, bool retryEnabled) = 0;
  virtual void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                               const std::string& passwordLabel) = 0;
  virtual void showConfirmatinoDialogForQuit() = 0;
  virtual void closeUI() = 0;
  // The view-handle flag of the session's ZOVViewHandles; 1 makes the second button open the
  // product's web page and quit.
  virtual int32_t getViewHandleFlag() = 0;
};
