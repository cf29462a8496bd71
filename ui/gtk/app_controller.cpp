/*
 * Builds the installer window from the compiled-in layout and style, then drives its progress,
 * error, quit-confirmation, update and proxy screens for the window interface. Each public screen
 * method hands a lambda over private helpers to the invoker, and those helpers set widgets looked
 * up by layout id in the builder. User actions come back through static handlers, bound by name in
 * the constructor, which receive the controller as user data and report to the facade mediator.
 * The close button's sensitivity, set by setQuitEnabled, gates window-close requests, and
 * sheetLoop_ marks a proxy sheet that is still running.
 */
#include "ui/gtk/app_controller.h"

#include <mutex>

#include "bootstrapper/zov_session_proxy.h"
#include "bootstrapper/zov_utils.h"
#include "ui/core/accelerator_marks.h"
#include "ui/core/window_view_mediator.h"
#include "ui/gtk/main_thread_invoker.h"
#include "ui/gtk/screen_resolution.h"

// The layout, style and icons, compiled into this library (glib-compile-resources).
extern "C" void zov_installer_register_resource(void);

namespace {

// Prefix of every resource the controller loads; the layout, style and icon file names are
// appended to it.
constexpr const char* kResourcePath = "/org/zov/installer/";
constexpr const char* kErrorIcon = "icon_error.svg";
constexpr const char* kApplicationIcon = "nb_app.svg";
// Logical icon size in pixels, doubled for the loaded image on high-DPI screens (see setIcon).
constexpr int kIconSize = 64;

// Keys passed to getlocalizedString; the text after each key's first '=' is what shows when no
// utils are bound.
constexpr const char* kTitleKey = "$$$/ZOV/Title=Tavix Installer";
constexpr const char* kCancelKey = "$$$/ZOV/CancelButton=&Cancel";
constexpr const char* kRetryKey = "$$$/ZOV/RetryButton=&Retry";
constexpr const char* kInstallPackageKey = "$$$/ZOV/InstallPackage=Initializing Installer";
constexpr const char* kProxyPromptKey =
    "$$$/ZOV/AuthProxyErrorLabel=Please provide your proxy server username and password";
constexpr const char* kProxyUserNameKey = "$$$/ZOV/AuthProxyUsernameLabel=Username";
constexpr const char* kProxyPasswordKey = "$$$/ZOV/AuthProxyPasswordLabel=Password";
constexpr const char* kRememberKey = "$$$/ZOV/RememberCredentials=Remember my credentials";
constexpr const char* kSubmitKey = "$$$/ZOV/AuthProxySubmitButton=&Continue";
constexpr const char* kSheetCancelKey = "$$$/ZOV/AuthProxyCancelButton=&Cancel";
constexpr const char* kIssuesKey = "$$$/ZOV/EncounteredIssues=We've encountered the following issues";
constexpr const char* kSupportTextKey = "$$$/ZOV/ContactCustomerSupportText=Customer support website";
constexpr const char* kSupportLinkKey = "$$$/ZOV/CustomerSupportLink=https://www.tavixnimbrel.io/support";
constexpr const char* kCloseKey = "$$$/ZOV/CloseButton=&Close";
constexpr const char* kYesKey = "$$$/ZOV/CancelConfirmYes=&Yes";
constexpr const char* kNoKey = "$$$/ZOV/CancelConfirmNo=&No";
constexpr const char* kQuitConfirmKey = "$$$/ZOV/QuitConfirm=Are you sure you want to cancel?";
constexpr const char* kUpdateKey = "$$$/ZOV/UpdateConfirmYes=&Update";
constexpr const char* kLaterKey = "$$$/ZOV/LaterButton=&Later";
constexpr const char* kUpdateConfirmKey =
    "$$$/ZOV/UpdateConfirm=A new version of Nimbrel desktop is available.Update now?";
// Used verbatim as the update alert's title, never looked up.
constexpr const char* kUpdateTitle = "Tavix Installer";

// Content size requests for the progress screen and the error screens, applied through
// setContentSize.
constexpr int kProgressWidth = 439;
constexpr int kProgressHeight = 123;
constexpr int kErrorWidth = 550;
constexpr int kErrorHeight = 160;

void setShown(GtkWidget* widget, bool shown) { gtk_widget_set_visible(widget, shown ? TRUE : FALSE); }

}  // namespace

AppController::AppController(WindowViewMediator& mediator, MainThreadInvoker& invoker)
    : mediator_(mediator), invoker_(invoker), builder_(gtk_builder_new()), css_(gtk_css_provider_new()) {
  // Registers the compiled resources once per process, however many controllers are built, and
  // before any resource path below is loaded.
  static std::once_flag registered;
  std::call_once(registered, [] { zov_installer_register_resource(); });
  GError* error = nullptr;
  std::string layout = std::string(kResourcePath) + "installer.ui";
  // A layout that fails to load is fatal: g_error logs the message and aborts the process.
  if (gtk_builder_add_from_resource(builder_.get(), layout.c_str(), &error) == 0) {
    g_error("installer layout: %s", error != nullptr ? error->message : "unknown error");
  }
  gtk_css_provider_load_from_resource(css_.get(), (std::string(kResourcePath) + "installer.css").c_str());
  // Application priority lets the installer style override the theme on the whole default screen;
  // the destructor removes the provider again.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Maps the handler names used in the layout to the static handlers, ending the list with
  // nullptr. This must come before connect_signals, which passes this as each handler's last
  // argument.
  gtk_builder_add_callback_symbols(
      builder_.get(), "quitButtonClick", G_CALLBACK(quitButtonClick), "retryButtonClick",
      G_CALLBACK(retryButtonClick), "closeButtonClick", G_CALLBACK(closeButtonClick), "windowShouldClose",
      G_CALLBACK(windowShouldClose), "rememberCredentialsCheckBoxClicked",
      G_CALLBACK(rememberCredentialsCheckBoxClicked), "authDialogSubmitButtonClick",
      G_CALLBACK(authDialogSubmitButtonClick), "authDialogCancelButtonClick",
      G_CALLBACK(authDialogCancelButtonClick), "authDialogSheetDelete", G_CALLBACK(authDialogSheetDelete),
      "ksvHyperlinkActivated", G_CALLBACK(ksvHyperlinkActivated), nullptr);
  gtk_builder_connect_signals(builder_.get(), this);
  window_ = GTK_WINDOW(widget("installerWindow"));
  // Keeps the proxy sheet above the installer window.
  gtk_window_set_transient_for(GTK_WINDOW(widget("authDialogSheet")), window_);

  // Both axes start at 72 and must each reach 144 for high DPI, so 144x144 counts as high DPI and
  // 144x96 does not.
  double horizontal = 72;
  double vertical = 72;
  mainScreenResolution(horizontal, vertical);
  isHighDPIScreen_ = horizontal >= 144 && vertical >= 144;
  gtk_window_set_keep_above(window_, TRUE);
  // Runs last, because it needs the builder, window_ and isHighDPIScreen_ set above.
  initZovUI();
}

AppController::~AppController() {
  // A proxy sheet still inside its nested loop is told to stop before the sheet is destroyed.
  if (sheetLoop_ != nullptr) g_main_loop_quit(sheetLoop_);
  // Top-level windows belong to GTK, not to the builder: destroy them with the controller.
  gtk_widget_destroy(widget("authDialogSheet"));
  gtk_widget_destroy(GTK_WIDGET(window_));
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_.get()));
}

// Widgets are looked up by layout id on every use; an id absent from the layout yields no object.
GtkWidget* AppController::widget(const char* id) const {
  return GTK_WIDGET(gtk_builder_get_object(builder_.get(), id));
}

// Bound utils do the lookup. Without them, the text after the first '=' is returned, so
// "A/B=Hello" gives "Hello", and a key with no '=' comes back whole.
std::string AppController::getlocalizedString(const std::string& key) const {
  ZOVUtils* utils = mediator_.utils();
  if (utils != nullptr) return utils->getLocalizedString(key);
  size_t equals = key.find('=');
  return equals == std::string::npos ? key : key.substr(equals + 1);
}

void AppController::setbuttonText(const std::string& text, GtkWidget* button) {
  // Literal: the access-letter marks are stripped here, never interpreted by GTK.
  gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
  gtk_button_set_label(GTK_BUTTON(button), removeHotKeyAcceleratorFromString(text).c_str());
}

void AppController::setMessageText(const std::string& text, GtkWidget* control) {
  gtk_label_set_text(GTK_LABEL(control), text.c_str());
}

void AppController::setIcon(const char* resource) {
  // A 64-point icon. On a high-DPI screen the image is loaded at 128 pixels and turned into a
  // surface of scale 2, so it is drawn sharp at the same size; otherwise a plain 64-pixel pixbuf
  // is used. In both cases the aspect ratio is kept.
  int size = kIconSize * (isHighDPIScreen_ ? 2 : 1);
  std::string path = std::string(kResourcePath) + resource;
  GObjectPtr<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_resource_at_scale(path.c_str(), size, size, TRUE, nullptr));
  if (!pixbuf) return;  // a missing icon leaves the one shown
  if (isHighDPIScreen_) {
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), 2, nullptr);
    gtk_image_set_from_surface(GTK_IMAGE(widget("alertIcon")), surface);
    cairo_surface_destroy(surface);
  } else {
    gtk_image_set_from_pixbuf(GTK_IMAGE(widget("alertIcon")), pixbuf.get());
  }
}

// Any nonzero kind shows the error icon (the fatal screen passes 1, the warning screen 2); 0
// changes nothing.
void AppController::setLabelIcon(int kind) {
  if (kind != 0) setIcon(kErrorIcon);
}

void AppController::setMainIcon() { setIcon(kApplicationIcon); }

void AppController::setHyperlink() {
  std::string text = getlocalizedString(kSupportTextKey);
  std::string link = getlocalizedString(kSupportLinkKey);
  // Escaping both values keeps a link or text containing quotes or angle brackets from breaking
  // the markup.
  GCharPtr markup(g_markup_printf_escaped("<a href=\"%s\">%s</a>", link.c_str(), text.c_str()));
  gtk_label_set_markup(GTK_LABEL(widget("ksvHyperlink")), markup.get());
  gtk_label_set_selectable(GTK_LABEL(widget("ksvHyperlink")), TRUE);
}

void AppController::setContentSize(int width, int height) {
  gtk_widget_set_size_request(widget("contentBox"), width, height);
  // Let the window shrink back to the content when the screen gets smaller.
  gtk_window_resize(window_, 1, 1);
}

void AppController::initZovUI() {
  // initialising_ stays true while the widgets are filled in, so
  // rememberCredentialsCheckBoxClicked ignores the box being reset below.
  initialising_ = true;
  setContentSize(kProgressWidth, kProgressHeight);
  // The bar starts at 2 percent, a fraction of 0.02.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget("progressBar")), 2.0 / 100.0);
  setbuttonText(getlocalizedString(kCancelKey), widget("quitButton"));
  setbuttonText(getlocalizedString(kRetryKey), widget("retryButton"));
  std::string title = getlocalizedString(kTitleKey);
  gtk_window_set_title(window_, title.c_str());
  gtk_header_bar_set_title(GTK_HEADER_BAR(widget("headerBar")), title.c_str());
  // Not shown (the sheet has no title bar), but names it for the desktop and its tools.
  gtk_window_set_title(GTK_WINDOW(widget("authDialogSheet")), title.c_str());

  setMessageText(getlocalizedString(kProxyPromptKey), widget("authDialogErrorLabel"));
  setMessageText(getlocalizedString(kProxyUserNameKey), widget("authDialogUsernameLabel"));
  setMessageText(getlocalizedString(kProxyPasswordKey), widget("authDialogPasswordLabel"));
  gtk_button_set_label(GTK_BUTTON(widget("rememberCredentialsCheckBox")),
                       getlocalizedString(kRememberKey).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("rememberCredentialsCheckBox")), FALSE);
  setbuttonText(getlocalizedString(kSubmitKey), widget("authDialogSubmitButton"));
  setbuttonText(getlocalizedString(kSheetCancelKey), widget("authDialogCancelButton"));

  setMessageText("", widget("errorMessageLabel"));
  setMessageText(getlocalizedString(kInstallPackageKey), widget("pctLabel"));
  setMainIcon();
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  setShown(widget("retryButton"), false);
  gtk_widget_set_sensitive(widget("retryButton"), TRUE);
  setHyperlink();
  setShown(widget("ksvHyperlink"), false);
  // The close button starts insensitive, so window-close requests are ignored until
  // setQuitEnabled(true) or an error screen enables it.
  gtk_widget_set_sensitive(widget("closeButton"), FALSE);
  initialising_ = false;
}

// Brings the window back from an error screen: the error parts are hidden, and the main icon and
// progress size are restored.
void AppController::showProgressScreen(const std::string& title, bool quitEnabled) {
  setShown(widget("retryButton"), false);
  setShown(widget("errorMessageLabel"), false);
  setShown(widget("infoIcon"), false);
  setShown(widget("pctLabel"), true);
  setShown(widget("progressBar"), true);
  setMainIcon();
  setContentSize(kProgressWidth, kProgressHeight);
  // An empty title keeps the label's current text.
  if (!title.empty()) setMessageText(title, widget("pctLabel"));
  setShown(widget("quitButton"), true);
  gtk_widget_set_sensitive(widget("quitButton"), quitEnabled ? TRUE : FALSE);
  setShown(widget("ksvHyperlink"), false);
}

// The quit and close buttons always share sensitivity, and windowShouldClose reads the close
// button's to decide whether a close becomes a quit request.
void AppController::setQuitEnabled(bool enabled) {
  setShown(widget("quitButton"), true);
  gtk_widget_set_sensitive(widget("quitButton"), enabled ? TRUE : FALSE);
  gtk_widget_set_sensitive(widget("closeButton"), enabled ? TRUE : FALSE);
}

// Every error screen replaces the heading with the issues text, grows to 550x160 and enables
// quitting and closing.
void AppController::showErrorHeadingAndMessage(const std::string& message) {
  setMessageText(getlocalizedString(kIssuesKey), widget("pctLabel"));
  setMessageText(message, widget("errorMessageLabel"));
  setContentSize(kErrorWidth, kErrorHeight);
  setQuitEnabled(true);
}

void AppController::showFatalErrorScreen(const std::string& message, bool showSupportLink) {
  setShown(widget("progressBar"), false);
  setShown(widget("errorMessageLabel"), true);
  setShown(widget("infoIcon"), true);
  setLabelIcon(1);
  showErrorHeadingAndMessage(message);
  gtk_widget_grab_focus(widget(mediator_.getViewHandleFlag() == 1 ? "retryButton" : "quitButton"));
  setShown(widget("ksvHyperlink"), showSupportLink);
}

// Unlike the fatal screen, this shows the retry button when retry is set, and it never shows the
// support link.
void AppController::showWarningErrorScreen(const std::string& message, bool retry) {
  setShown(widget("progressBar"), false);
  setShown(widget("errorMessageLabel"), true);
  setShown(widget("retryButton"), retry);
  setShown(widget("infoIcon"), true);
  setLabelIcon(2);
  showErrorHeadingAndMessage(message);
  gtk_widget_grab_focus(widget("retryButton"));
  setShown(widget("ksvHyperlink"), false);
}

// Blocks in gtk_dialog_run until the alert gets a response, then destroys the alert and reports
// one of two answers to the mediator.
void AppController::runQuitConfirmation() {
  std::string title = getlocalizedString(kTitleKey);
  GtkWidget* alert =
      gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
  // Verbatim, never a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s",
                                           getlocalizedString(kQuitConfirmKey).c_str());
  // Buttons are added with empty labels and then labelled through setbuttonText, so their access
  // marks are stripped as on the other buttons.
  GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(alert), "", GTK_RESPONSE_NO);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(alert), "", GTK_RESPONSE_YES);
  setbuttonText(getlocalizedString(kNoKey), no);
  setbuttonText(getlocalizedString(kYesKey), yes);
  // Enter answers Yes.
  gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_YES);
  std::string icon = std::string(kResourcePath) + kApplicationIcon;
  if (GtkWidget* image = gtk_image_new_from_resource(icon.c_str())) {
    // gtk_message_dialog_set_image is deprecated; the macros silence the warning for this call
    // only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(alert), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(image);
  }
  gtk_window_set_title(GTK_WINDOW(alert), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(alert), TRUE);
  int response = gtk_dialog_run(GTK_DIALOG(alert));
  gtk_widget_destroy(alert);
  // Closing the alert (Escape, the close button) declines: the harmless answer.
  if (response == GTK_RESPONSE_NO || response == GTK_RESPONSE_DELETE_EVENT || response == GTK_RESPONSE_NONE)
    mediator_.onQuitDeclined();
  else
    mediator_.onQuitConfirmed();
}

// Only an Update response accepts. Later, closing the alert or any other response is reported as
// later.
void AppController::runUpdateOffer() {
  GtkWidget* alert =
      gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", kUpdateTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s",
                                           getlocalizedString(kUpdateConfirmKey).c_str());
  setbuttonText(getlocalizedString(kLaterKey), gtk_dialog_add_button(GTK_DIALOG(alert), "", GTK_RESPONSE_NO));
  setbuttonText(getlocalizedString(kUpdateKey),
                gtk_dialog_add_button(GTK_DIALOG(alert), "", GTK_RESPONSE_YES));
  gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_YES);
  int response = gtk_dialog_run(GTK_DIALOG(alert));
  gtk_widget_destroy(alert);
  if (response == GTK_RESPONSE_YES)
    mediator_.onUpdateAccepted();
  else
    mediator_.onUpdateLater();
}

// A second request while the sheet is open returns at once. Otherwise the sheet is shown and a
// nested main loop runs until endProxySheet or the destructor quits it, so this call returns only
// after the user answers; the loop is then released and sheetLoop_ cleared.
void AppController::runProxySheet() {
  if (sheetLoop_ != nullptr) return;
  GtkWidget* sheet = widget("authDialogSheet");
  gtk_widget_show(sheet);
  gtk_window_present(GTK_WINDOW(sheet));
  gtk_widget_grab_focus(widget("authDialogUsernameText"));
  sheetLoop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(sheetLoop_);
  g_main_loop_unref(sheetLoop_);
  sheetLoop_ = nullptr;
}

// Hides the sheet rather than destroying it, so it can be shown again, then lets runProxySheet
// return.
void AppController::endProxySheet() {
  gtk_widget_hide(widget("authDialogSheet"));
  if (sheetLoop_ != nullptr) g_main_loop_quit(sheetLoop_);
}

// The lambdas capture the arguments by reference, unlike closeUI's post, which captures only this.
void AppController::enableProgressScreen(const std::string& title, bool quitEnabled) {
  invoker_.invoke([&] { showProgressScreen(title, quitEnabled); });
}

void AppController::updateProgressTitle(const std::string& title) {
  invoker_.invoke([&] { setMessageText(title, widget("pctLabel")); });
}

// Percent runs from 0 to 100, while the bar takes a fraction from 0 to 1: 50 becomes 0.5.
void AppController::updateProgressPercent(float percent) {
  invoker_.invoke([&] {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget("progressBar")),
                                  static_cast<double>(percent) / 100.0);
  });
}

void AppController::enableQuitButton(bool enabled) {
  invoker_.invoke([&] { setQuitEnabled(enabled); });
}

void AppController::enableFatalErrorScreen(const std::string& message, bool showSupportLink) {
  invoker_.invoke([&] { showFatalErrorScreen(message, showSupportLink); });
}

// Builds the usual fatal screen, then, in the same lambda, relabels the quit button with the close
// text and replaces the issues heading with title. The order matters, because showFatalErrorScreen
// sets that heading.
void AppController::enableFatalErrorScreen(const std::string& message, const std::string& title,
                                           bool showSupportLink) {
  invoker_.invoke([&] {
    showFatalErrorScreen(message, showSupportLink);
    setbuttonText(getlocalizedString(kCloseKey), widget("quitButton"));
    setMessageText(title, widget("pctLabel"));
  });
}

void AppController::enableWarningErrorScreen(const std::string& message, bool retry) {
  invoker_.invoke([&] { showWarningErrorScreen(message, retry); });
}

void AppController::showConfirmatinoDialogForQuit() {
  invoker_.invoke([this] { runQuitConfirmation(); });
}

void AppController::showUpdateDialog() {
  invoker_.invoke([this] { runUpdateOffer(); });
}

// The labels are ignored; the sheet keeps the texts set in initZovUI.
void AppController::showProxyDialog(const std::string& /*title*/, const std::string& /*userNameLabel*/,
                                    const std::string& /*passwordLabel*/) {
  invoker_.invoke([this] { runProxySheet(); });
}

// Showing the retry button also makes it sensitive, while hiding it leaves its sensitivity
// unchanged.
void AppController::showButton2(bool shown) {
  invoker_.invoke([&] {
    setShown(widget("retryButton"), shown);
    if (shown) gtk_widget_set_sensitive(widget("retryButton"), TRUE);
  });
}

void AppController::setButton2Text(const std::string& text) {
  invoker_.invoke([&] { setbuttonText(text, widget("retryButton")); });
}

// The only public method that uses post instead of invoke, and it captures only this.
void AppController::closeUI() {
  invoker_.post([this] { terminate(); });
}

// Static handlers receive the controller as their last argument, set by connect_signals.
void AppController::quitButtonClick(GtkButton* /*button*/, AppController* self) {
  self->mediator_.onQuitRequested();
}

void AppController::retryButtonClick(GtkButton* /*button*/, AppController* self) {
  self->mediator_.onRetry();
}

// The close button asks for a quit exactly as the quit button does; nothing closes here.
void AppController::closeButtonClick(GtkButton* /*button*/, AppController* self) {
  self->mediator_.onQuitRequested();
}

gboolean AppController::windowShouldClose(GtkWidget* /*window*/, GdkEvent* /*event*/, AppController* self) {
  // Any close (the title bar, the window manager, Alt+F4) is a quit request, and only while the
  // close button is enabled; the window itself never closes this way.
  if (gtk_widget_get_sensitive(self->widget("closeButton"))) self->mediator_.onQuitRequested();
  // Returning TRUE stops the default delete handling, so the window stays open.
  return TRUE;
}

void AppController::rememberCredentialsCheckBoxClicked(GtkToggleButton* box, AppController* self) {
  if (self->initialising_) return;
  self->mediator_.onRememberCredentials(gtk_toggle_button_get_active(box) != FALSE);
}

void AppController::authDialogSubmitButtonClick(GtkButton* /*button*/, AppController* self) {
  // The entry texts are copied into strings before the sheet is hidden.
  std::string userName = gtk_entry_get_text(GTK_ENTRY(self->widget("authDialogUsernameText")));
  std::string password = gtk_entry_get_text(GTK_ENTRY(self->widget("authDialogPasswordText")));
  self->mediator_.onAuthDialogSubmit(userName, password);
  // The mediator gets the answer first, and only then does the sheet end and runProxySheet return.
  self->endProxySheet();
}

void AppController::authDialogCancelButtonClick(GtkButton* /*button*/, AppController* self) {
  self->mediator_.onAuthDialogCancel();
  self->endProxySheet();
}

gboolean AppController::authDialogSheetDelete(GtkWidget* /*sheet*/, GdkEvent* /*event*/,
                                              AppController* self) {
  // Closing the sheet counts as its Cancel.
  authDialogCancelButtonClick(nullptr, self);
  // TRUE keeps GTK from destroying the sheet, which is only hidden and can be shown again.
  return TRUE;
}

gboolean AppController::ksvHyperlinkActivated(GtkLabel* /*label*/, const gchar* uri,
                                              AppController* /*self*/) {
  // Opened for the console user, never by GTK itself in this root process.
  if (uri != nullptr) openURL(uri);
  // A null uri is ignored; in both cases TRUE tells GTK the activation is handled.
  return TRUE;
}
