// The installer window in a real GTK window on Xvfb, driven from a workflow thread through the
// mediator as in a run: the screens, the two dialogs, the proxy sheet and the window's close.

#include "ui/gtk/app_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/zov_session_proxy.h"
#include "bootstrapper/zov_utils.h"
#include "ui/core/window_view_mediator.h"
#include "ui/gtk/main_thread_invoker.h"
#include "ui/gtk/tests/gtk_test_support.h"

namespace zov::testing {
namespace {

// Each test gets a fresh session, mediator, invoker and a shown controller, and the session's view
// handles point at that controller so that mediator calls from other threads reach this window.
class AppControllerTest : public ::testing::Test {
 protected:
  // Order matters here: the mediator is bound before the controller is made, and `terminate` is
  // replaced before any test can call closeUI, so a close only sets `terminated` instead of
  // quitting a GTK main loop that these tests never run.
  void SetUp() override {
    // A missing display fails every test: these tests never skip themselves.
    static const bool displayOpened = gtk_init_check(nullptr, nullptr) != FALSE;
    ASSERT_TRUE(displayOpened) << "the window tests need a display (they run under tests/with-xvfb.sh)";
    mediator.bind(&session, &session.utils, &session.viewHandles);
    // Made on the test thread, which owns GLib's default context, so this thread is the main
    // thread that the invoker serves.
    controller = std::make_unique<AppController>(mediator, invoker);
    controller->terminate = [this] { terminated = true; };
    session.viewHandles.windowController = controller.get();
    // Waiting for the window to be mapped means that focus and allocation checks in the tests see
    // a window already on the display.
    ASSERT_TRUE(
        serveMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(controller->window())) != FALSE; }));
  }
  void TearDown() override {
    // Cleared before the controller is destroyed, so a later mediator call cannot reach a deleted
    // controller.
    session.viewHandles.windowController = nullptr;
    controller.reset();
    // Drains the events left by the destroyed window so that the next test's main loop iterations
    // do not handle them.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  GtkWidget* w(const char* id) { return controller->widget(id); }
  std::string label(const char* id) { return gtk_label_get_text(GTK_LABEL(w(id))); }
  std::string buttonLabel(const char* id) { return gtk_button_get_label(GTK_BUTTON(w(id))); }
  bool visible(const char* id) { return gtk_widget_get_visible(w(id)) != FALSE; }
  bool sensitive(const char* id) { return gtk_widget_get_sensitive(w(id)) != FALSE; }
  bool focused(const char* id) { return gtk_window_get_focus(controller->window()) == w(id); }
  // The size the controller requests for contentBox on the current screen, e.g. 439 by 123 on the
  // progress screen and 550 by 160 on the warning screen.
  void requestedSize(int& width, int& height) {
    gtk_widget_get_size_request(w("contentBox"), &width, &height);
  }
  bool fits(const char* id) {
    // A label that wraps gets the height its text needs: nothing is cut off.
    GtkAllocation allocation;
    // Waits until the label has been laid out wider than 1 pixel, so that its allocated width is
    // meaningful.
    serveMainLoopUntil([&] {
      gtk_widget_get_allocation(w(id), &allocation);
      return allocation.width > 1;
    });
    int minimum = 0;
    int natural = 0;
    // A wrapping label's minimum height depends on its width, so the minimum is asked for at the
    // width it actually got.
    gtk_widget_get_preferred_height_for_width(w(id), allocation.width, &minimum, &natural);
    EXPECT_GE(allocation.height, minimum) << id << " is " << allocation.width << " wide";
    return allocation.height >= minimum;
  }
  // gdk_display_sync waits until the X server has handled the requests sent so far; then every
  // pending event is dispatched, so mapping, focus and sizes reflect the last change.
  void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  ZOVSessionProxy session;
  WindowViewMediator mediator;
  MainThreadInvoker invoker;
  std::unique_ptr<AppController> controller;
  // Set by the replaced `terminate`; the close tests read it while serving the main loop.
  std::atomic<bool> terminated{false};
};

TEST_F(AppControllerTest, StartsOnTheInitialisingScreen) {
  settle();
  int width = 0;
  int height = 0;
  requestedSize(width, height);
  EXPECT_EQ(width, 439);
  EXPECT_EQ(height, 123);
  EXPECT_EQ(std::string(gtk_window_get_title(controller->window())), "Tavix Installer");
  EXPECT_EQ(label("pctLabel"), "Initializing Installer");
  // 0.02 is the fraction shown before any progress update arrives.
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w("progressBar"))), 0.02);
  EXPECT_EQ(buttonLabel("quitButton"), "Cancel");
  EXPECT_EQ(buttonLabel("retryButton"), "Retry");
  EXPECT_FALSE(visible("retryButton"));
  EXPECT_TRUE(sensitive("retryButton")) << "hidden but left enabled";
  EXPECT_FALSE(sensitive("closeButton"));
  EXPECT_FALSE(visible("ksvHyperlink"));
  EXPECT_FALSE(visible("errorMessageLabel"));
  EXPECT_EQ(label("errorMessageLabel"), "");
  EXPECT_EQ(label("authDialogErrorLabel"), "Please provide your proxy server username and password");
  EXPECT_EQ(label("authDialogUsernameLabel"), "Username");
  EXPECT_EQ(label("authDialogPasswordLabel"), "Password");
  EXPECT_EQ(buttonLabel("authDialogSubmitButton"), "Continue");
  EXPECT_EQ(buttonLabel("authDialogCancelButton"), "Cancel");
  EXPECT_EQ(buttonLabel("rememberCredentialsCheckBox"), "Remember my credentials");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("rememberCredentialsCheckBox"))));
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(w("authDialogPasswordText")))) << "the password is masked";
  EXPECT_FALSE(controller->isHighDPIScreen()) << "Xvfb at scale 1 has 72 dpi";
  EXPECT_TRUE(saveScreenshot("start"));
}

// The display reports 72 dpi on both axes, which is why isHighDPIScreen is false on the start
// screen.
TEST_F(AppControllerTest, ScreenResolutionComesFromTheDisplay) {
  int horizontal = 0;
  int vertical = 0;
  EXPECT_TRUE(getMainScreenResolution(horizontal, vertical));
  EXPECT_EQ(horizontal, 72) << "Xvfb at scale 1";
  EXPECT_EQ(vertical, 72);
}

// Each request is carried to the main thread and waited for by the worker, so once
// runOnWorkflowThread returns, the window already shows the result and needs no settle for labels
// and the fraction.
TEST_F(AppControllerTest, ScreensFollowTheWorkflowThread) {
  ASSERT_TRUE(runOnWorkflowThread([&] {
    mediator.enableProgressScreen("Downloading Nimbrel desktop", false);
    // The percent is divided by 100: 99.5 becomes a fraction of 0.995.
    mediator.updateProgressPercent(99.5f);
    mediator.enableProgressScreen("", true);  // an empty title keeps the one shown
  }));
  EXPECT_EQ(label("pctLabel"), "Downloading Nimbrel desktop");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w("progressBar"))), 0.995);
  EXPECT_TRUE(sensitive("quitButton"));
  EXPECT_FALSE(sensitive("closeButton")) << "only enableQuitButton changes the close button";
  settle();
  EXPECT_TRUE(saveScreenshot("progress"));

  // With retry true the warning screen hides the progress bar, shows and focuses Retry, replaces
  // the heading and grows the content to 550 by 160.
  ASSERT_TRUE(
      runOnWorkflowThread([&] { mediator.enableWarningErrorScreen("The network is unavailable.", true); }));
  settle();
  EXPECT_FALSE(visible("progressBar"));
  EXPECT_TRUE(visible("retryButton"));
  EXPECT_TRUE(visible("errorMessageLabel"));
  EXPECT_TRUE(visible("infoIcon"));
  EXPECT_FALSE(visible("ksvHyperlink"));
  EXPECT_EQ(label("pctLabel"), "We've encountered the following issues");
  EXPECT_EQ(label("errorMessageLabel"), "The network is unavailable.");
  EXPECT_TRUE(focused("retryButton"));
  EXPECT_TRUE(sensitive("closeButton"));
  int width = 0;
  int height = 0;
  requestedSize(width, height);
  EXPECT_EQ(width, 550);
  EXPECT_EQ(height, 160);
  EXPECT_TRUE(saveScreenshot("warning"));

  // With showSupportLink true the support link is shown and made selectable, and the focus moves
  // from Retry to Cancel.
  ASSERT_TRUE(
      runOnWorkflowThread([&] { mediator.enableFatalErrorScreen("Installer failed to initialize.", true); }));
  settle();
  EXPECT_TRUE(visible("retryButton")) << "the fatal screen keeps Retry as it was";
  EXPECT_TRUE(visible("ksvHyperlink"));
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(w("ksvHyperlink"))));
  EXPECT_EQ(label("ksvHyperlink"), "Customer support website");
  EXPECT_TRUE(focused("quitButton"));
  EXPECT_TRUE(saveScreenshot("fatal"));

  // Going back to the progress screen hides the error parts again and restores the 439 pixel
  // width.
  ASSERT_TRUE(runOnWorkflowThread([&] { mediator.enableProgressScreen("Initializing Installer", true); }));
  EXPECT_FALSE(visible("retryButton"));
  EXPECT_FALSE(visible("errorMessageLabel"));
  EXPECT_TRUE(visible("progressBar"));
  requestedSize(width, height);
  EXPECT_EQ(width, 439);
}

// With viewHandleFlag set to 1 and the second button shown, the fatal screen focuses retryButton
// instead of quitButton; showSupportLink false keeps the link hidden.
TEST_F(AppControllerTest, LinkModeFocusesTheSecondButtonOnTheFatalScreen) {
  session.viewHandles.viewHandleFlag = 1;
  ASSERT_TRUE(runOnWorkflowThread([&] {
    controller->showButton2(true);
    mediator.enableFatalErrorScreen("A newer installer is needed.", false);
  }));
  settle();
  EXPECT_TRUE(focused("retryButton"));
  EXPECT_FALSE(visible("ksvHyperlink"));
}

TEST_F(AppControllerTest, LongMessagesWrapInsteadOfBeingCut) {
  std::string message;
  // Twelve copies of a 59 character sentence give about 700 characters, far wider than the content
  // box, so both the heading and the message must wrap.
  for (int i = 0; i < 12; ++i) message += "Die Verbindung zum Server konnte nicht hergestellt werden. ";
  ASSERT_TRUE(runOnWorkflowThread([&] { mediator.enableFatalErrorScreen(message, true); }));
  settle();
  EXPECT_TRUE(fits("errorMessageLabel"));
  EXPECT_TRUE(fits("pctLabel"));
}

TEST_F(AppControllerTest, CloseButtonIsAQuitRequestOnlyWhileEnabledAndTheWindowStays) {
  // The first close arrives while the close button is insensitive and records nothing.
  gtk_window_close(controller->window());
  settle();
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionNone) << "disabled";
  ASSERT_TRUE(runOnWorkflowThread([&] { mediator.enableQuitButton(true); }));
  EXPECT_TRUE(sensitive("closeButton"));
  // Once enabled, closing the window records a quit request, but the handler keeps the window
  // open.
  gtk_window_close(controller->window());
  settle();
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionQuitRequested);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(controller->window())));

  // Reset so that the disabling step starts from no pending request.
  session.userAnswer.setPendingAction(kActionNone);
  ASSERT_TRUE(runOnWorkflowThread([&] { mediator.enableQuitButton(false); }));
  EXPECT_FALSE(sensitive("quitButton"));
  EXPECT_FALSE(sensitive("closeButton"));
}

// Clicks run their handlers synchronously on this thread; Retry records kActionSecondButton.
TEST_F(AppControllerTest, ButtonsReportTheirActions) {
  gtk_button_clicked(GTK_BUTTON(w("quitButton")));
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionQuitRequested);
  gtk_button_clicked(GTK_BUTTON(w("retryButton")));
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionSecondButton);
}

// The response given to the alert, with the pending action and quitConfirmed value it must leave
// in the session.
struct ConfirmationCase {
  const char* name;
  int response;
  int32_t action;
  bool quitConfirmed;
};

class QuitConfirmationTest : public AppControllerTest,
                             public ::testing::WithParamInterface<ConfirmationCase> {};

// The worker blocks in the confirmation until the alert is answered; `other` shows that the main
// thread still serves requests meanwhile, since its title update lands before the answer.
TEST_P(QuitConfirmationTest, WorkerWaitsForTheAnswerWhileTheWindowStaysServed) {
  std::atomic<bool> answered{false};
  std::atomic<bool> alertShown{false};
  std::atomic<bool> titleUpdated{false};
  std::thread worker([&] {
    mediator.showConfirmatinoDialogForQuit();
    answered = true;
  });
  // Another workflow thread's request, while the alert runs.
  std::thread other([&] {
    // Waits until the alert is seen so that this request is made while the alert runs, not before
    // it.
    if (!waitUntil([&] { return alertShown.load(); })) return;
    mediator.updateProgressTitle("Still here");
    titleUpdated = true;
  });
  GtkWindow* alert = nullptr;
  // The steps run in order as the main loop is served: find the alert and check its texts, wait
  // for the other thread's update, then check the window and answer.
  MainLoopScript user({[&] {
                         alert = findVisibleWindow(GTK_TYPE_MESSAGE_DIALOG);
                         if (alert == nullptr) return false;
                         std::string texts = textsBelow(GTK_WIDGET(alert));
                         EXPECT_NE(texts.find("Tavix Installer\n"), std::string::npos) << texts;
                         EXPECT_NE(texts.find("Are you sure you want to cancel?\n"), std::string::npos)
                             << texts;
                         EXPECT_NE(texts.find("Yes\n"), std::string::npos) << texts;
                         EXPECT_NE(texts.find("No\n"), std::string::npos) << texts;
                         alertShown = true;
                         return true;
                       },
                       [&] { return titleUpdated.load(); },
                       [&] {
                         EXPECT_EQ(label("pctLabel"), "Still here") << "served while the alert runs";
                         EXPECT_FALSE(answered.load()) << "the worker waits until the user answers";
                         if (GetParam().name == std::string("NoIsDeclinedAndShownFirst")) {
                           EXPECT_TRUE(saveScreenshot("quit-confirmation"));
                         }
                         // Answered only after checking that the worker is still waiting; NO and
                         // DELETE_EVENT decline, YES confirms.
                         gtk_dialog_response(GTK_DIALOG(alert), GetParam().response);
                         return true;
                       }});
  EXPECT_TRUE(serveMainLoopUntil([&] { return answered.load(); }));
  worker.join();
  other.join();
  EXPECT_TRUE(user.finished());
  EXPECT_EQ(session.userAnswer.pendingAction(), GetParam().action);
  EXPECT_EQ(session.quitConfirmed.load(), GetParam().quitConfirmed);
}

// Each instance is named after its case, which also selects the one that saves a screenshot.
INSTANTIATE_TEST_SUITE_P(
    Answers, QuitConfirmationTest,
    ::testing::Values(
        ConfirmationCase{"NoIsDeclinedAndShownFirst", GTK_RESPONSE_NO, kActionQuitDeclined, false},
        ConfirmationCase{"YesConfirms", GTK_RESPONSE_YES, kActionQuitConfirmed, true},
        ConfirmationCase{"ClosingTheAlertDeclines", GTK_RESPONSE_DELETE_EVENT, kActionQuitDeclined, false}),
    [](const ::testing::TestParamInfo<ConfirmationCase>& info) { return info.param.name; });

class ProxySheetTest : public AppControllerTest {
 protected:
  // Opens the sheet from a workflow thread, lets `answer` act on it, and waits until the worker is
  // released.
  void runSheet(const std::function<void()>& answer) {
    std::atomic<bool> released{false};
    std::thread worker([&] {
      // The three texts are passed but the sheet shows its own; the check below finds none of
      // them.
      mediator.showProxyDialog("ignored title", "ignored user", "ignored password");
      released = true;
    });
    // Mapped rather than visible: the answer acts only on a sheet already on the display.
    MainLoopScript user({[&] { return gtk_widget_get_mapped(w("authDialogSheet")) != FALSE; },
                         [&] {
                           EXPECT_EQ(textsBelow(w("authDialogSheet")).find("ignored"), std::string::npos)
                               << "the sheet keeps its own texts";
                           EXPECT_FALSE(released.load()) << "the worker waits for the sheet";
                           answer();
                           return true;
                         }});
    EXPECT_TRUE(serveMainLoopUntil([&] { return released.load(); }));
    worker.join();
    EXPECT_TRUE(user.finished());
    // The sheet is hidden after each answer, not destroyed, so the next runSheet works on the same
    // widgets.
    EXPECT_FALSE(gtk_widget_get_visible(w("authDialogSheet")));
  }
};

// The entries' texts reach the session as typed, spaces included.
TEST_F(ProxySheetTest, ContinueHandsTheTypedCredentialsToTheSession) {
  runSheet([&] {
    gtk_entry_set_text(GTK_ENTRY(w("authDialogUsernameText")), "proxyuser");
    gtk_entry_set_text(GTK_ENTRY(w("authDialogPasswordText")), "pr0xy secret");
    settle();
    EXPECT_TRUE(saveScreenshot("proxy-sheet"));
    gtk_button_clicked(GTK_BUTTON(w("authDialogSubmitButton")));
  });
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionCredentialsSubmitted);
  EXPECT_EQ(session.proxyCredentials().userName, "proxyuser");
  EXPECT_EQ(session.proxyCredentials().password, "pr0xy secret");
}

// Submitting empty fields replaces the stored "old" credentials with two empty strings rather than
// keeping them.
TEST_F(ProxySheetTest, ContinueWithEmptyFieldsReportsTwoEmptyTexts) {
  session.setProxyCredentials("old", "old");
  runSheet([&] { gtk_button_clicked(GTK_BUTTON(w("authDialogSubmitButton"))); });
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionCredentialsSubmitted);
  EXPECT_EQ(session.proxyCredentials().userName, "");
  EXPECT_EQ(session.proxyCredentials().password, "");
}

// Reset between the runs so that the second result comes from closing the sheet alone.
TEST_F(ProxySheetTest, CancelAndClosingTheSheetAreCancels) {
  runSheet([&] { gtk_button_clicked(GTK_BUTTON(w("authDialogCancelButton"))); });
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionProxyDialogCancelled);
  session.userAnswer.setPendingAction(kActionNone);
  runSheet([&] { gtk_window_close(GTK_WINDOW(w("authDialogSheet"))); });
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionProxyDialogCancelled);
}

// The check box writes rememberCredentials when clicked; a later Cancel neither clears the flag
// nor unticks the box.
TEST_F(ProxySheetTest, RememberCheckBoxKeepsItsStateIntoTheNextSheet) {
  runSheet([&] {
    gtk_button_clicked(GTK_BUTTON(w("rememberCredentialsCheckBox")));
    gtk_button_clicked(GTK_BUTTON(w("authDialogSubmitButton")));
  });
  EXPECT_TRUE(session.rememberCredentials.load());
  runSheet([&] {
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("rememberCredentialsCheckBox"))));
    gtk_button_clicked(GTK_BUTTON(w("authDialogCancelButton")));
  });
  EXPECT_TRUE(session.rememberCredentials.load());
}

// The worker is joined without serving the main loop, so its return shows that closeUI only posts;
// `terminate` runs once the main context is served.
TEST_F(AppControllerTest, CloseReturnsAtOnceAndEndsTheApplicationOnTheMainThread) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    mediator.closeUI();
    returned = true;
  });
  worker.join();  // without serving the main loop: closeUI must not wait for it
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(terminated.load());
  EXPECT_TRUE(serveMainLoopUntil([&] { return terminated.load(); }));
}

TEST_F(AppControllerTest, AfterShutdownAWaitingWorkerIsLetGo) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    mediator.updateProgressTitle("never shown");
    returned = true;
  });
  // The main loop has ended: nothing serves the request any more.
  invoker.shutdown();
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_NE(label("pctLabel"), "never shown");
}

}  // namespace
}  // namespace zov::testing
