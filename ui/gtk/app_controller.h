#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "ui/core/window_controller.h"
#include "ui/gtk/gobject_ptr.h"

class MainThreadInvoker;
class WindowViewMediator;

// The installer window on GTK 3: one window with the progress, fatal-error and warning screens, the
// quit confirmation alert, the update offer and the proxy-credentials sheet, built from the
// GResource layout whose ids are the outlet names below. User actions go to the mediator.
//
// Made, used and destroyed on the main thread (the thread of GLib's default main context). The
// WindowController calls may come from any thread: each is carried to the main thread through the
// invoker and waited for (the two dialogs until answered); closeUI only posts the end of the
// application (`terminate`, gtk_main_quit unless replaced).
class AppController : public WindowController {
 public:
  // Builds the window and runs the start-up (initZovUI); the window is shown.
  AppController(WindowViewMediator& mediator, MainThreadInvoker& invoker);
  ~AppController() override;
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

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

  // Offered like the platform's controller, called by no part of the system (any thread).
  void enableFatalErrorScreen(const std::string& message, const std::string& title, bool showSupportLink);
  void showUpdateDialog();
  void showButton2(bool shown);
  void setButton2Text(const std::string& text);

  // A widget of the layout by its id (main thread; for tests and screenshots).
  GtkWidget* widget(const char* id) const;
  GtkWindow* window() const { return window_; }
  bool isHighDPIScreen() const { return isHighDPIScreen_; }
  // Runs on the main thread when closeUI asks the application to end.
  std::function<void()> terminate = [] { gtk_main_quit(); };

 private:
  std::string getlocalizedString(const std::string& key) const;
  void setbuttonText(const std::string& text, GtkWidget* button);
  void setMessageText(const std::string& text, GtkWidget* control);
  void setLabelIcon(int kind);
  void setMainIcon();
  void setIcon(const char* resource);
  void setHyperlink();
  void setContentSize(int width, int height);
  void initZovUI();

  void showProgressScreen(const std::string& title, bool quitEnabled);
  void setQuitEnabled(bool enabled);
  void showErrorHeadingAndMessage(const std::string& message);
  void showFatalErrorScreen(const std::string& message, bool showSupportLink);
  void showWarningErrorScreen(const std::string& message, bool retry);
  void runQuitConfirmation();
  void runUpdateOffer();
  void runProxySheet();
  void endProxySheet();

  static void quitButtonClick(GtkButton* button, AppController* self);
  static void retryButtonClick(GtkButton* button, AppController* self);
  static void closeButtonClick(GtkButton* button, AppController* self);
  static gboolean windowShouldClose(GtkWidget* window, GdkEvent* event, AppController* self);
  static void rememberCredentialsCheckBoxClicked(GtkToggleButton* box, AppController* self);
  static void authDialogSubmitButtonClick(GtkButton* button, AppController* self);
  static void authDialogCancelButtonClick(GtkButton* button, AppController* self);
  static gboolean authDialogSheetDelete(GtkWidget* sheet, GdkEvent* event, AppController* self);
  static gboolean ksvHyperlinkActivated(GtkLabel* label, const gchar* uri, AppController* self);

  WindowViewMediator& mediator_;
  MainThreadInvoker& invoker_;
  GObjectPtr<GtkBuilder> builder_;
  GObjectPtr<GtkCssProvider> css_;
  GtkWindow* window_ = nullptr;  // owned by the builder, destroyed with this object
  bool isHighDPIScreen_ = false;
  bool initialising_ = false;       // main thread only
  GMainLoop* sheetLoop_ = nullptr;  // the sheet's nested loop while it runs; main thread only
};
