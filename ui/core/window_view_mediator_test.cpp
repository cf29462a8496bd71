// The view mediator without a display: which workflow calls reach the window in silent and window
// runs, what each user action writes into the session, and how the worker acts on it.

#include "ui/core/window_view_mediator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bootstrapper/tests/core_test_support.h"
#include "testing/lock_key_folder.h"
#include "ui/core/tests/recording_window.h"

namespace zov::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One workflow call, the text RecordingWindow should record for it, and whether it still reaches
// the window when session.silent is set.
struct DisplayCallCase {
  const char* name;
  std::function<void(ViewMediator&)> call;
  const char* recorded;
  bool forwardsWhenSilent;
};

class MediatorDisplayTest : public ::testing::TestWithParam<DisplayCallCase> {
 protected:
  // Binds to the session's own utils and view handles, then plants the recording window in those
  // handles, the slot the mediator reads on each call.
  void SetUp() override {
    mediator.bind(&session, &session.utils, &session.viewHandles);
    session.viewHandles.windowController = &window;
  }
  ZOVSessionProxy session;
  RecordingWindow window;
  WindowViewMediator mediator;
};

TEST_P(MediatorDisplayTest, ForwardsInAWindowRun) {
  GetParam().call(mediator);
  EXPECT_THAT(window.calls(), ElementsAre(GetParam().recorded));
}

// silent is read on each call, so setting it after SetUp's bind is enough.
TEST_P(MediatorDisplayTest, SilentRunForwardsOnlyTheDialogsAndClose) {
  session.silent = true;
  GetParam().call(mediator);
  if (GetParam().forwardsWhenSilent)
    EXPECT_THAT(window.calls(), ElementsAre(GetParam().recorded));
  else
    EXPECT_THAT(window.calls(), IsEmpty()) << "a silent run shows nothing";
}

// Covers a bound mediator whose handles hold no controller and a mediator never bound, whose null
// handles stop every call.
TEST_P(MediatorDisplayTest, NothingHappensWithoutAWindow) {
  session.viewHandles.windowController = nullptr;
  GetParam().call(mediator);
  WindowViewMediator unbound;
  GetParam().call(unbound);
  EXPECT_THAT(window.calls(), IsEmpty());
}

// Six display rows are false, and three rows (the two dialogs and close) are true.
INSTANTIATE_TEST_SUITE_P(
    Calls, MediatorDisplayTest,
    ::testing::Values(
        DisplayCallCase{"ProgressScreen",
                        [](ViewMediator& m) { m.enableProgressScreen("Initializing", true); },
                        "progress:Initializing:quit", false},
        DisplayCallCase{"ProgressTitle", [](ViewMediator& m) { m.updateProgressTitle("Launching"); },
                        "title:Launching", false},
        DisplayCallCase{"ProgressPercent", [](ViewMediator& m) { m.updateProgressPercent(99.5f); },
                        "percent:99.500000", false},
        DisplayCallCase{"QuitButton", [](ViewMediator& m) { m.enableQuitButton(false); }, "quitButton:off",
                        false},
        DisplayCallCase{"FatalScreen", [](ViewMediator& m) { m.enableFatalErrorScreen("broken", true); },
                        "fatal:broken:link", false},
        DisplayCallCase{"WarningScreen", [](ViewMediator& m) { m.enableWarningErrorScreen("offline", true); },
                        "warning:offline:retry", false},
        DisplayCallCase{"QuitConfirmation", [](ViewMediator& m) { m.showConfirmatinoDialogForQuit(); },
                        "confirmQuit", true},
        DisplayCallCase{"ProxySheet", [](ViewMediator& m) { m.showProxyDialog("T", "U", "P"); },
                        "proxyDialog:T|U|P", true},
        DisplayCallCase{"Close", [](ViewMediator& m) { m.closeUI(); }, "close", true}),
    [](const ::testing::TestParamInfo<DisplayCallCase>& info) { return info.param.name; });

// The flag comes from the view handles whether or not the run is silent, and reads 0 while
// unbound.
TEST(MediatorViewHandleFlagTest, ReturnsTheSessionsFlagInEveryRun) {
  ZOVSessionProxy session;
  WindowViewMediator mediator;
  EXPECT_EQ(mediator.getViewHandleFlag(), 0) << "unbound";
  mediator.bind(&session, &session.utils, &session.viewHandles);
  EXPECT_EQ(mediator.getViewHandleFlag(), 0);
  session.viewHandles.viewHandleFlag = 1;
  session.silent = true;
  EXPECT_EQ(mediator.getViewHandleFlag(), 1);
}

// What a user action leaves in the session.
struct UserActionCase {
  const char* name;
  std::function<void(WindowViewMediator&)> act;
  // Expected values after the action, as raw numbers. Every row starts from a pending 9 and state
  // 14, so a 9 or a 14 in a row means that field was left untouched.
  int32_t pendingAction;
  int32_t workflowState;
  bool quitConfirmed;
};

class MediatorUserActionTest : public ::testing::TestWithParam<UserActionCase> {};

TEST_P(MediatorUserActionTest, WritesTheSession) {
  ZOVSessionProxy session;
  WindowViewMediator mediator;
  mediator.bind(&session, &session.utils, &session.viewHandles);
  session.userAnswer.setPendingAction(kActionAwaitingAnswer);  // a new action overwrites the wait
  // The installing state (14) is the starting point, so the update answers show their change:
  // accepted gives 12, later gives 16.
  session.workflowState = kStateInstalling;
  GetParam().act(mediator);
  EXPECT_EQ(session.userAnswer.pendingAction(), GetParam().pendingAction);
  EXPECT_EQ(session.workflowState.load(), GetParam().workflowState);
  EXPECT_EQ(session.quitConfirmed.load(), GetParam().quitConfirmed);
}

// Actions 1 to 6 follow onQuitRequested, onAuthDialogSubmit, onAuthDialogCancel, onRetry,
// onQuitConfirmed and onQuitDeclined in that order; only QuitConfirmed also sets quitConfirmed.
INSTANTIATE_TEST_SUITE_P(
    Actions, MediatorUserActionTest,
    ::testing::Values(
        UserActionCase{"QuitRequested", [](WindowViewMediator& m) { m.onQuitRequested(); }, 1, 14, false},
        UserActionCase{"CredentialsSubmitted", [](WindowViewMediator& m) { m.onAuthDialogSubmit("u", "p"); },
                       2, 14, false},
        UserActionCase{"SheetCancelled", [](WindowViewMediator& m) { m.onAuthDialogCancel(); }, 3, 14, false},
        UserActionCase{"Retry", [](WindowViewMediator& m) { m.onRetry(); }, 4, 14, false},
        UserActionCase{"QuitConfirmed", [](WindowViewMediator& m) { m.onQuitConfirmed(); }, 5, 14, true},
        UserActionCase{"QuitDeclined", [](WindowViewMediator& m) { m.onQuitDeclined(); }, 6, 14, false},
        // The update offer's answers move the workflow directly, not through the action slot.
        UserActionCase{"UpdateAccepted", [](WindowViewMediator& m) { m.onUpdateAccepted(); }, 9, 12, false},
        UserActionCase{"UpdateLater", [](WindowViewMediator& m) { m.onUpdateLater(); }, 9, 16, false}),
    [](const ::testing::TestParamInfo<UserActionCase>& info) { return info.param.name; });

// Empty fields replace the earlier stored credentials with two empty texts instead of keeping
// them, and the action is posted anyway.
TEST(MediatorSessionTest, ContinueWithEmptyFieldsStoresTwoEmptyTextsAndStillReports) {
  ZOVSessionProxy session;
  session.setProxyCredentials("old", "old-secret");
  WindowViewMediator mediator;
  mediator.bind(&session, &session.utils, &session.viewHandles);
  mediator.onAuthDialogSubmit("", "");
  ProxyCredentials stored = session.proxyCredentials();
  EXPECT_EQ(stored.userName, "");
  EXPECT_EQ(stored.password, "");
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionCredentialsSubmitted);
}

// The checkbox writes only rememberCredentials; the pending slot keeps its fresh kActionNone.
TEST(MediatorSessionTest, RememberCheckBoxFollowsEveryClick) {
  ZOVSessionProxy session;
  WindowViewMediator mediator;
  mediator.bind(&session, &session.utils, &session.viewHandles);
  mediator.onRememberCredentials(true);
  EXPECT_TRUE(session.rememberCredentials.load());
  mediator.onRememberCredentials(false);
  EXPECT_FALSE(session.rememberCredentials.load());
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionNone) << "not an action";
}

// The worker's handling of the pending action, through the real mediator to a recording window.
class ActionHandlingTest : public ::testing::Test {
 public:
  // The settings text names lockDir_'s path, which exists here because lockDir_ is declared, and
  // so built, before settings_.
  ActionHandlingTest() : settings_("lockKeyFolder = " + lockDir_.path() + "\nconsoleUser = root\n") {}
  void SetUp() override {
    mediator.bind(&session, &session.utils, &session.viewHandles);
    session.viewHandles.windowController = &window;
    // A failed init stops the test before any action is processed.
    ASSERT_TRUE(workflow.init(&session, &mediator));
  }

  LockKeyFolder lockDir_;
  ScopedSettings settings_;
  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingWindow window;
  WindowViewMediator mediator;
  ScriptedWorkflowManager workflow;
};

// One pending action and the session it meets, then what a single processUiAction call must leave:
// state, screen state, exit code, window calls, the step flag and the pending slot.
struct ActionCase {
  const char* name;
  int32_t action;
  bool quitNeedsConfirmation;
  bool installing;
  // Written to viewHandleFlag; with 1, a retry action (4) is handled as a quit, as the link-button
  // rows show.
  int32_t viewFlag;
  int32_t confirmationAnswer;  // what the user answers when asked (0: not asked)
  // Expected:
  int32_t state;  // 0: unchanged
  int32_t screenState;
  int32_t exitCode;
  std::vector<std::string> windowCalls;
  bool allowStep;
  // What stays pending after the call for the worker's next tick; 9 is the wait marker.
  int32_t pendingAfter;
};

class ActionTableTest : public ActionHandlingTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionTableTest, TakesTheActionOnce) {
  const ActionCase& c = GetParam();
  constexpr int32_t kStartState = kStateDownloadPim;
  // Installing rows start at kStateInstalling and the others at kStateDownloadPim; a row whose
  // state is 0 expects that same start afterwards.
  workflow.setState(c.installing ? kStateInstalling : kStartState);
  session.quitNeedsConfirmation = c.quitNeedsConfirmation;
  session.viewHandles.viewHandleFlag = c.viewFlag;
  session.setProxyCredentials("proxyUser", "proxySecret");
  // Runs inside processUiAction on this thread when the quit confirmation is shown; its answer
  // posts 5 or 6 into the slot, and the call leaves it there for the next tick.
  window.onConfirmation = [&] {
    if (c.confirmationAnswer == kActionQuitConfirmed) mediator.onQuitConfirmed();
    if (c.confirmationAnswer == kActionQuitDeclined) mediator.onQuitDeclined();
  };
  session.userAnswer.setPendingAction(c.action);

  // Starts opposite to the expected value, so the check below proves processUiAction wrote the
  // flag.
  bool allowStep = !c.allowStep;
  workflow.processUiAction(allowStep);

  int32_t expectedState = c.state != 0 ? c.state : (c.installing ? kStateInstalling : kStartState);
  EXPECT_EQ(session.workflowState.load(), expectedState);
  EXPECT_EQ(session.userAnswer.screenState(), c.screenState);
  EXPECT_EQ(session.exitCode.load(), c.exitCode);
  EXPECT_EQ(window.calls(), c.windowCalls);
  EXPECT_EQ(allowStep, c.allowStep);
  EXPECT_EQ(session.userAnswer.pendingAction(), c.pendingAfter);
}

// Compared byte for byte with the recorded fatal call, so it must match the workflow's message
// exactly, spacing included.
const char* const kProxyFatal =
    "fatal:Download cannot proceed without successful proxy authentication. Please provide valid proxy "
    "credentials  to continue. (Error code: 212):nolink";

// How to read a row: CancelledSheetShowsTheProxyError takes action 3 during the install, moves to
// state 18 with exit code 212, and shows kProxyFatal without the support link. It still steps and
// leaves 9 pending. Both confirmed-quit rows turn the quit button off and set screen state 4. Only
// outside the install does the state become 17 and the code 215.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionTableTest,
    ::testing::Values(
        ActionCase{"NothingPendingSteps", 0, true, false, 0, 0, 0, 0, 0, {}, true, 0},
        ActionCase{"WaitingKeepsTheWaitAndDoesNotStep", 9, true, false, 0, 0, 0, 0, 0, {}, false, 9},
        ActionCase{
            "QuitWithoutConfirmationFinishesKeepingTheCode", 1, false, false, 0, 0, 17, 0, 0, {}, false, 0},
        ActionCase{"QuitAsksAndAConfirmationIsLeftForTheNextTick",
                   1,
                   true,
                   false,
                   0,
                   5,
                   0,
                   2,
                   0,
                   {"confirmQuit"},
                   false,
                   5},
        ActionCase{"QuitAskedAndDeclinedIsLeftForTheNextTick",
                   1,
                   true,
                   true,
                   0,
                   6,
                   0,
                   2,
                   0,
                   {"confirmQuit"},
                   false,
                   6},
        ActionCase{"CredentialsContinue", 2, true, true, 0, 0, 0, 5, 0, {}, true, 0},
        ActionCase{
            "CancelledSheetShowsTheProxyError", 3, true, true, 0, 0, 18, 0, 212, {kProxyFatal}, true, 9},
        ActionCase{"RetryOutsideTheInstallOnlySteps", 4, true, false, 0, 0, 0, 0, 0, {}, true, 0},
        ActionCase{"RetryDuringTheInstallContinuesIt", 4, true, true, 0, 0, 0, 5, 0, {}, true, 0},
        ActionCase{"LinkButtonQuitsWithoutSuppressingTheStep", 4, false, false, 1, 0, 17, 0, 0, {}, true, 0},
        ActionCase{"LinkButtonAsksFirstWhenQuittingNeedsIt",
                   4,
                   true,
                   false,
                   1,
                   6,
                   0,
                   2,
                   0,
                   {"confirmQuit"},
                   true,
                   6},
        ActionCase{"ConfirmedQuitEndsWithCancelledByUser",
                   5,
                   true,
                   false,
                   0,
                   0,
                   17,
                   4,
                   215,
                   {"quitButton:off"},
                   true,
                   0},
        ActionCase{"ConfirmedQuitDuringTheInstallOnlyCancelsIt",
                   5,
                   true,
                   true,
                   0,
                   0,
                   0,
                   4,
                   0,
                   {"quitButton:off"},
                   true,
                   0},
        ActionCase{"DeclinedQuitDoesNotStep", 6, true, false, 0, 0, 0, 3, 0, {}, false, 0},
        ActionCase{"UnknownActionSteps", 7, true, false, 0, 0, 0, 0, 0, {}, true, 0}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return info.param.name; });

// The table's confirmed-quit row turns a zero exit code into 215; here an existing 46 must survive
// while the state still reaches kStateFinish.
TEST_F(ActionHandlingTest, ConfirmedQuitKeepsACodeAlreadyRecorded) {
  session.exitCode = 46;
  session.userAnswer.setPendingAction(kActionQuitConfirmed);
  bool allowStep = false;
  workflow.processUiAction(allowStep);
  EXPECT_EQ(session.exitCode.load(), 46);
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
}

// The submission is taken by one tick and reported to the fake analytics as
// "proxyCredentials:<user>:<password>".
TEST_F(ActionHandlingTest, SubmittedCredentialsReachAnalytics) {
  session.userAnswer.setPendingAction(kActionNone);
  mediator.onAuthDialogSubmit("someone", "secret");
  bool allowStep = false;
  workflow.processUiAction(allowStep);
  EXPECT_THAT(services.analytics->calls(), ::testing::Contains("proxyCredentials:someone:secret"));
}

// The window's thread submits credentials again and again while the worker takes the actions: every
// action 2 the worker takes must come with the credentials written before it (or newer ones), never
// older ones or a mix of two submissions. Meant for ThreadSanitizer as much as for the assertions.
TEST_F(ActionHandlingTest, CredentialsAreAlwaysSeenWithTheirAction) {
  // Each submission waits for the previous one to be taken, so 300 rounds make 300 actions and 300
  // reports.
  constexpr int kSubmissions = 300;
  session.workflowState = kStateInstalling;
  std::thread windowThread([&] {
    for (int i = 0; i < kSubmissions; ++i) {
      while (session.userAnswer.pendingAction() != kActionNone) std::this_thread::yield();
      // The slot returns to kActionNone once the worker has taken the last action. The worker may
      // still be reading the credentials that this call overwrites.
      mediator.onAuthDialogSubmit("user" + std::to_string(i), "secret" + std::to_string(i));
    }
  });
  int taken = 0;
  // A lost action ends the loop at the deadline and fails the count check instead of hanging the
  // loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (taken < kSubmissions && std::chrono::steady_clock::now() < deadline) {
    // Ticks only while action 2 is pending, so every processUiAction call here takes exactly one
    // submission.
    if (session.userAnswer.pendingAction() != kActionCredentialsSubmitted) {
      std::this_thread::yield();
      continue;
    }
    bool allowStep = false;
    workflow.processUiAction(allowStep);
    ++taken;
  }
  windowThread.join();
  ASSERT_EQ(taken, kSubmissions);
  std::vector<std::string> reported;
  // Only the credential reports count; other analytics calls made by the ticks are skipped.
  for (const std::string& call : services.analytics->calls())
    if (call.rfind("proxyCredentials:", 0) == 0) reported.push_back(call);
  ASSERT_EQ(reported.size(), static_cast<size_t>(kSubmissions));
  // The k-th action taken is the k-th submission; a later submission may land between taking the
  // action and reading the texts, so the texts are that submission's or newer, and one pair.
  for (int k = 0; k < kSubmissions; ++k) {
    int user = -1;
    int secret = -1;
    // Both numbers must parse; equal numbers show one submission's pair, not a user from one and a
    // secret from another.
    ASSERT_EQ(std::sscanf(reported[k].c_str(), "proxyCredentials:user%d:secret%d", &user, &secret), 2);
    EXPECT_EQ(user, secret) << reported[k];
    // k counts from 0 and the k-th submission is user k, so a smaller number means stale
    // credentials.
    EXPECT_GE(user, k) << "older credentials than the action taken";
  }
}

}  // namespace
}  // namespace zov::testing
