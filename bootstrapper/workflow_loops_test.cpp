// The drivers and the user's actions on real threads (run these under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/tests/core_test_support.h"
#include "testing/lock_key_folder.h"

namespace zov::testing {
namespace {

// Builds a session, a recording view and a scripted workflow manager around a temporary lock
// folder and settings, with a fake clock so tests can count loop ticks.
class WorkflowLoopTest : public ::testing::Test {
 public:
  // lockDir_ is declared before settings_, and members are built in declaration order, so its path
  // already exists when the settings text is built from it.
  WorkflowLoopTest() : settings_("lockKeyFolder = " + lockDir_.path() + "\nconsoleUser = root\n") {}

  void SetUp() override {
    // The view is bound to the session before init() hands both to the workflow. The fake clock is
    // installed after init succeeds.
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    workflow.setClock(&clock);
  }

  // Joins whatever thread a test left running before the members it uses are destroyed.
  void TearDown() override { workflow.stopThreads(); }

  void parse(std::vector<const char*> arguments) {
    // The program name goes in argv[0], so the parser sees the given options from index 1 on.
    arguments.insert(arguments.begin(), "ZOV");
    session.parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  }

  // Runs the window's worker until the workflow stops (bounded).
  bool workerEnds() {
    return waitUntil([this] { return !workflow.isRunning(); });
  }

  zov::testing::LockKeyFolder lockDir_;
  ScopedSettings settings_;
  ScopedFakeServices services;
  // The bundle provides the product-info and system-check resources that the bootstrap and
  // system-check steps look up.
  TestBundle bundle{TestBundle::kProductInfo, TestBundle::kSystemCheck};
  ZOVSessionProxy session;
  RecordingViewMediator view;
  ScriptedWorkflowManager workflow;
  FakeClock clock;
};

TEST_F(WorkflowLoopTest, WorkerRefusesToStartBeforeInit) {
  // Never initialised, so it has no session or view to run against.
  ScriptedWorkflowManager uninitialised;
  LogCapture log;
  EXPECT_FALSE(uninitialised.startWorkerThread());
  EXPECT_TRUE(log.contains("WARN Thread is not initialized, so it cannot run"));
  // Stopping with no threads started still reports success.
  EXPECT_TRUE(uninitialised.stopThreads());
}

TEST_F(WorkflowLoopTest, QuitAfterAFatalErrorEndsTheRunWithoutConfirmation) {
  // A failed install with no confirmation required: a quit request should close the window at once
  // and keep the recorded code 46.
  session.workflowState = kStateInstallFailed;
  session.quitNeedsConfirmation = false;
  session.exitCode = 46;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionQuitRequested);
  ASSERT_TRUE(workerEnds());
  EXPECT_TRUE(view.callsStartingWith("confirmQuit").empty());
  EXPECT_EQ(view.calls().back(), "closeUI");
  EXPECT_EQ(session.exitCode.load(), 46);
}

TEST_F(WorkflowLoopTest, QuitAsksForConfirmationAndStopsSteppingUntilAnswered) {
  std::atomic<int> downloads{0};
  // Counts the steps of the download state. Returning false without changing the state makes the
  // worker repeat it on every tick, so the count shows whether stepping goes on.
  workflow.downloadApplicationsXmlStep = [&downloads](WorkflowManager&) {
    ++downloads;
    return false;
  };
  session.workflowState = kStateDownloadApplicationsXml;
  ASSERT_TRUE(workflow.startWorkerThread());
  ASSERT_TRUE(waitUntil([&] { return downloads.load() > 0; }));

  session.userAnswer.setPendingAction(kActionQuitRequested);
  ASSERT_TRUE(waitUntil([&] { return !view.callsStartingWith("confirmQuit").empty(); }));
  // The quit request is turned into a question, and both the action and the screen then wait for
  // the answer.
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionAwaitingAnswer);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenAwaitingAnswer);
  int stepsWhileAsking = downloads.load();
  // Three more ticks with no new download show that stepping is paused while the question is open.
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(downloads.load(), stepsWhileAsking) << "no step while the question is open";

  session.userAnswer.setPendingAction(kActionQuitDeclined);
  ASSERT_TRUE(waitUntil([&] { return session.userAnswer.screenState() == kScreenQuitDeclined; }));
  ASSERT_TRUE(waitUntil([&] { return downloads.load() > stepsWhileAsking; })) << "stepping resumes";

  session.userAnswer.setPendingAction(kActionQuitRequested);
  ASSERT_TRUE(waitUntil([&] { return view.callsStartingWith("confirmQuit").size() == 2; }));
  // Confirming while no code is recorded should end the run with 215. Compare the next test, where
  // a code already recorded is kept.
  session.quitConfirmed = true;
  session.userAnswer.setPendingAction(kActionQuitConfirmed);
  ASSERT_TRUE(workerEnds());
  EXPECT_EQ(session.exitCode.load(), 215);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenCancelling);
  EXPECT_EQ(view.calls().back(), "closeUI");
}

TEST_F(WorkflowLoopTest, ConfirmedQuitKeepsARecordedCode) {
  // A confirmed quit after a failure must not replace the recorded 42.
  session.workflowState = kStateInstallFailed;
  session.exitCode = 42;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionQuitConfirmed);
  ASSERT_TRUE(workerEnds());
  EXPECT_EQ(session.exitCode.load(), 42);
}

TEST_F(WorkflowLoopTest, ConfirmedQuitDuringTheInstallOnlyAsksTheInstallToCancel) {
  // During the install the worker only marks the run as cancelling and turns off the quit button.
  // The state, the zero exit code and the running flag all stay as they are.
  session.workflowState = kStateInstalling;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionQuitConfirmed);
  ASSERT_TRUE(waitUntil([&] { return session.userAnswer.screenState() == kScreenCancelling; }));
  ASSERT_TRUE(waitUntil([&] { return !view.callsStartingWith("quitButton:off").empty(); }));
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(session.workflowState.load(), kStateInstalling);
  EXPECT_EQ(session.exitCode.load(), 0);
  EXPECT_TRUE(workflow.isRunning());

  // The install thread ends the run once the engine has returned.
  workflow.setState(kStateFinish);
  ASSERT_TRUE(workerEnds());
}

TEST_F(WorkflowLoopTest, RetryRepeatsTheWarnedStateInTheSameTickAndASecondFailureWaitsAgain) {
  std::atomic<int> attempts{0};
  std::atomic<int> failuresLeft{2};
  // Fails twice with warning 207 and Retry enabled, then moves to a state that does nothing.
  // fetch_sub returns the old value: 2 and 1 fail, and 0 succeeds.
  workflow.downloadApplicationsXmlStep = [&](WorkflowManager& manager) {
    ++attempts;
    if (failuresLeft.fetch_sub(1) > 0) {
      manager.setError(207, true, true);
      return false;
    }
    session.workflowState = kStateInstallFailed;  // somewhere that holds still
    return true;
  };
  session.workflowState = kStateDownloadApplicationsXml;
  ASSERT_TRUE(workflow.startWorkerThread());
  // The worker marks the wait before it shows the warning: both must have happened.
  ASSERT_TRUE(waitUntil([&] {
    return attempts.load() == 1 && session.userAnswer.pendingAction() == kActionAwaitingAnswer &&
           !view.callsStartingWith("warning:").empty();
  }));
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(attempts.load(), 1) << "a warning with Retry waits for the button";
  const std::string warning = view.callsStartingWith("warning:").back();
  // rfind finds the last colon, so this compares the warning's last field, which should name the
  // Retry button.
  EXPECT_EQ(warning.substr(warning.rfind(':')), ":retry");

  // Here the second button is Retry: it runs the warned state once more, in the same tick, before
  // any other action.
  session.userAnswer.setPendingAction(kActionSecondButton);
  ASSERT_TRUE(waitUntil(
      [&] { return attempts.load() == 2 && session.userAnswer.pendingAction() == kActionAwaitingAnswer; }));
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(attempts.load(), 2);

  session.userAnswer.setPendingAction(kActionSecondButton);
  // The third attempt finds no failures left, so attempts ends at 3.
  ASSERT_TRUE(waitUntil([&] { return session.workflowState.load() == kStateInstallFailed; }));
  EXPECT_EQ(attempts.load(), 3);
}

TEST_F(WorkflowLoopTest, SecondButtonInLinkModeOpensThePageAndQuits) {
  // With the view flag set to 1, the second button is expected to log the page it opens and end
  // the run without a confirmation.
  session.viewHandles.viewHandleFlag = 1;
  session.quitNeedsConfirmation = false;
  session.workflowState = kStateInstallFailed;
  LogCapture log;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionSecondButton);
  ASSERT_TRUE(workerEnds());
  bool opened = false;
  // Any log line naming the page counts, since the exact line is not fixed.
  for (const std::string& line : log.lines())
    opened |= line.find("https://www.tavixnimbrel.io/nimbrel-desktop") != std::string::npos;
  EXPECT_TRUE(opened);
}

TEST_F(WorkflowLoopTest, SecondButtonDuringTheInstallContinuesIt) {
  // During the install the second button only answers "continue" to the waiting engine.
  session.workflowState = kStateInstalling;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionSecondButton);
  ASSERT_TRUE(waitUntil([&] { return session.userAnswer.screenState() == kScreenContinue; }));
}

TEST_F(WorkflowLoopTest, CancelledProxySheetShowsTheProxyErrorAndQuitEndsTheRun) {
  // Cancelling the proxy sheet during the install should show the fatal proxy error with code 212.
  // A later quit ends the run without a question and keeps 212.
  session.workflowState = kStateInstalling;
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionProxyDialogCancelled);
  ASSERT_TRUE(waitUntil([&] { return !view.callsStartingWith("fatal:").empty(); }));
  EXPECT_EQ(session.workflowState.load(), kStateErrorScreen);
  EXPECT_EQ(session.exitCode.load(), 212);
  // Matched literally, including its double space, against the last fatal message shown.
  EXPECT_NE(view.callsStartingWith("fatal:").back().find("proxy credentials  to continue. (Error code: 212)"),
            std::string::npos);
  session.userAnswer.setPendingAction(kActionQuitRequested);
  ASSERT_TRUE(workerEnds());
  EXPECT_EQ(session.exitCode.load(), 212);
}

TEST_F(WorkflowLoopTest, SubmittedCredentialsReachAnalyticsAndContinue) {
  // Submitted credentials should reach analytics as user and secret, and the engine should be told
  // to continue.
  session.workflowState = kStateInstalling;
  session.setProxyCredentials("proxyUser", "proxySecret");
  ASSERT_TRUE(workflow.startWorkerThread());
  session.userAnswer.setPendingAction(kActionCredentialsSubmitted);
  ASSERT_TRUE(waitUntil([&] { return session.userAnswer.screenState() == kScreenContinue; }));
  ASSERT_TRUE(waitUntil([&] { return !services.analytics->calls().empty(); }));
  EXPECT_EQ(services.analytics->calls().back(), "proxyCredentials:proxyUser:proxySecret");
}

// A cancel asked of the install (a confirmed quit, or the shutdown while the window still has a
// click to hand over) must reach the engine: an answer the window gives later never replaces it.
struct LateActionCase {
  // Used for the printed parameter and for the generated test name.
  const char* name;
  int32_t action;
};

// Lets gtest print the case's name instead of its raw bytes.
void PrintTo(const LateActionCase& c, std::ostream* os) { *os << c.name; }

class LateActionTest : public WorkflowLoopTest, public ::testing::WithParamInterface<LateActionCase> {};

// Calls processUiAction() directly on the test thread with no worker. The run is already
// cancelled, so whatever action arrives next must leave the screen at Cancelling.
TEST_P(LateActionTest, LeavesAPendingCancel) {
  session.workflowState = kStateInstalling;
  session.userAnswer.cancel();
  session.userAnswer.setPendingAction(GetParam().action);
  // processUiAction writes its step permission here. This test does not check it.
  bool allowStep = false;
  workflow.processUiAction(allowStep);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenCancelling);
}

// Names each instance after its case, for example
// Actions/LateActionTest.LeavesAPendingCancel/QuitDeclined.
INSTANTIATE_TEST_SUITE_P(Actions, LateActionTest,
                         ::testing::Values(LateActionCase{"QuitDeclined", kActionQuitDeclined},
                                           LateActionCase{"CredentialsSubmitted",
                                                          kActionCredentialsSubmitted},
                                           LateActionCase{"SecondButton", kActionSecondButton},
                                           LateActionCase{"QuitRequestedAgain", kActionQuitRequested}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowLoopTest, StoppingJoinsAnInstallThreadThatWaitsForTheUser) {
  // The install thread spins until the screen shows Cancelling, so stopThreads() must cancel the
  // run before joining slot 2, or the join never returns.
  session.workflowState = kStateInstalling;
  std::atomic<bool> installEnded{false};
  // The engine keeps asking and the answer stays "wait" until the run is cancelled.
  ASSERT_TRUE(workflow.startThreadInSlot(2, [&] {
    while (session.userAnswer.screenState() != kScreenCancelling)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    installEnded = true;
  }));
  // Marks the engine as waiting for the user when the stop begins.
  session.userAnswer.setScreenState(kScreenAwaitingAnswer);
  ASSERT_TRUE(workflow.startWorkerThread());
  EXPECT_TRUE(workflow.stopThreads());
  EXPECT_TRUE(installEnded.load());
  EXPECT_FALSE(workflow.isRunning());
}

// Each slot's thread ends only once the stop has reached it: the install thread when the run is cancelled
// (just before its join), the reader when the channel is told to stop (just before its join), the worker
// once the reader has ended. Joined in any other order, a thread would wait for its signal in vain.
TEST_F(WorkflowLoopTest, ThreadsOfTheSlotsAreJoinedInstallFirstAndAnOccupiedSlotIsClearedFirst) {
  // The slot threads record concurrently, so every access to order goes through the mutex.
  std::mutex orderMutex;
  std::vector<std::string> order;  // guarded by orderMutex
  auto record = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(what);
  };
  auto recorded = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    return std::find(order.begin(), order.end(), what) != order.end();
  };
  ASSERT_TRUE(workflow.startWorkerThread());
  ASSERT_TRUE(workflow.startThreadInSlot(2, [&] {
    // The 30-second bound keeps a wrong join order from hanging the test forever. The thread still
    // records its name when the bound runs out.
    waitUntil([&] { return !workflow.isRunning(); }, std::chrono::seconds(30));
    record("replaced install");
  }));
  {
    LogCapture log;
    ASSERT_TRUE(workflow.startThreadInSlot(2, [&] {
      waitUntil([&] { return session.userAnswer.screenState() == kScreenCancelling; }, std::chrono::seconds(30));
      record("install");
    }));
    // Starting into slot 2 while it is busy should log the warning, close the old thread and join
    // it first.
    EXPECT_TRUE(log.contains("WARN thread (2) is already running. Closing it first"));
  }
  EXPECT_TRUE(recorded("replaced install")) << "the occupied slot is joined before its new thread starts";
  ASSERT_TRUE(workflow.startThreadInSlot(1, [&] {
    // Ends only once the channel's stop flag is raised.
    waitUntil([&] { return services.ipc->stopFlag(); }, std::chrono::seconds(30));
    record("reader");
  }));
  ASSERT_TRUE(workflow.startThreadInSlot(0, [&] {
    // Ends only after the reader has recorded, which is the dependency the stop order has to
    // respect.
    waitUntil([&] { return recorded("reader"); }, std::chrono::seconds(30));
    record("worker");
  }));
  EXPECT_TRUE(workflow.stopThreads());
  // The replaced thread comes first because it was joined at replacement time. The other three are
  // in the order that stopThreads() must join them.
  EXPECT_EQ(order, (std::vector<std::string>{"replaced install", "install", "reader", "worker"}));
}

// ---- The headless loop ---------------------------------------------------------------------------

class SilentLoopTest : public WorkflowLoopTest {
 public:
  // A silent self-update run with a channel name, the only case in which runSilent() opens the
  // channel.
  void startSelfUpdate() {
    parse({"--mode=update", "--nxdPipeName=nxd-pipe"});
    session.silent = true;
    session.launchMode = kLaunchModeSelfUpdate;
  }
  std::vector<std::string> errorsSent() const {
    std::vector<std::string> errors;
    for (const std::string& message : services.ipc->sent()) {
      // rfind with position 0 only matches at the start, so this keeps messages that begin with
      // "ERROR:".
      if (message.rfind("ERROR:", 0) == 0) errors.push_back(message);
    }
    return errors;
  }
  void runInBackground() {
    // runSilent() blocks until the run finishes, so it runs on its own thread and its result is
    // kept in an atomic for the checks.
    loop = std::thread([this] { result = workflow.runSilent(); });
  }
  void TearDown() override {
    if (loop.joinable()) {
      // A test that failed half-way still ends its loop.
      session.userAnswer.cancel();
      workflow.setState(kStateFinish);
      loop.join();
    }
    WorkflowLoopTest::TearDown();
  }
  std::thread loop;
  std::atomic<bool> result{false};
};

TEST_F(SilentLoopTest, ErrorPausesTheLoopUntilTheClientRetriesThenCancelEndsIt) {
  startSelfUpdate();
  std::atomic<int> attempts{0};
  workflow.downloadApplicationsXmlStep = [&](WorkflowManager& manager) {
    int attempt = ++attempts;
    // The first attempt reports 206 and each later attempt reports 207, so each sent error shows
    // which attempt produced it.
    manager.setError(attempt == 1 ? 206 : 207, true, true);
    return false;
  };
  session.workflowState = kStateDownloadApplicationsXml;
  runInBackground();
  ASSERT_TRUE(waitUntil([&] { return errorsSent().size() == 1; }));
  EXPECT_EQ(errorsSent()[0], "ERROR::206:0:true");
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(attempts.load(), 1) << "no step while the client has not answered";
  ASSERT_TRUE(waitUntil([&] { return services.ipc->readLoopStarted.load(); }));

  // Setting the screen to Continue lets one more step run. It fails again, sends 207 and stays in
  // the download state.
  session.userAnswer.setScreenState(kScreenContinue);  // the client's RETRY
  ASSERT_TRUE(waitUntil([&] { return errorsSent().size() == 2; }));
  EXPECT_EQ(attempts.load(), 2);
  EXPECT_EQ(session.workflowState.load(), kStateDownloadApplicationsXml);

  session.userAnswer.cancel();  // the client's CANCEL
  loop.join();
  EXPECT_TRUE(result.load());
  // The code from the last error (207) stays as the exit code after the cancel.
  EXPECT_EQ(session.exitCode.load(), 207);
  EXPECT_TRUE(services.ipc->stopFlag()) << "the finish tells the reader to stop";
}

TEST_F(SilentLoopTest, CancelDuringTheInstallLeavesTheEndToTheInstallThread) {
  startSelfUpdate();
  // A cancel during the install leaves the state alone. Only the move to Finish ends the loop, and
  // the run still counts as a success.
  session.workflowState = kStateInstalling;
  session.userAnswer.cancel();
  runInBackground();
  ASSERT_TRUE(clock.waitForMoreTicks(3));
  EXPECT_EQ(session.workflowState.load(), kStateInstalling);
  workflow.setState(kStateFinish);
  loop.join();
  EXPECT_TRUE(result.load());
}

TEST_F(SilentLoopTest, ClientThatGoesAwayCountsAsACancel) {
  startSelfUpdate();
  workflow.downloadApplicationsXmlStep = [](WorkflowManager& manager) {
    manager.setError(206, true, true);
    return false;
  };
  session.workflowState = kStateDownloadApplicationsXml;
  runInBackground();
  ASSERT_TRUE(waitUntil([&] { return errorsSent().size() == 1; }));
  // Losing the channel while an error waits should cancel the run and keep 206.
  services.ipc->endChannel();
  loop.join();
  EXPECT_EQ(session.exitCode.load(), 206);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenCancelling);
}

// A self-update run without its channel ends before any step, and not as a success.
TEST_F(SilentLoopTest, FailedHandshakeEndsBeforeAnyStepWithAFailure) {
  startSelfUpdate();
  // The channel fails to open, so the run should stop in the system-check state with the abandon
  // code.
  services.ipc->channelOpens = false;
  session.workflowState = kStateSystemCheck;
  LogCapture log;
  EXPECT_FALSE(workflow.runSilent());
  EXPECT_TRUE(log.contains("ERROR HandShake with NXD failed"));
  EXPECT_EQ(session.workflowState.load(), kStateSystemCheck);
  EXPECT_EQ(session.exitCode.load(), kRunAbandonedExitCode);
}

TEST_F(SilentLoopTest, ChannelFailureKeepsAnErrorAlreadyRecorded) {
  startSelfUpdate();
  services.ipc->channelOpens = false;
  // Code 81 is already recorded, and the channel failure must not overwrite it.
  session.exitCode = 81;
  EXPECT_FALSE(workflow.runSilent());
  EXPECT_EQ(session.exitCode.load(), 81);
}

TEST_F(SilentLoopTest, PipeNameOutsideSelfUpdateOpensNoChannel) {
  // Legacy mode ignores the pipe name: nothing is sent and the run succeeds.
  parse({"--mode=silent", "--nxdPipeName=nxd-pipe"});
  session.silent = true;
  session.launchMode = kLaunchModeLegacy;
  session.workflowState = kStateFinish;
  EXPECT_TRUE(workflow.runSilent());
  EXPECT_TRUE(services.ipc->sent().empty());
}

TEST_F(SilentLoopTest, SelfUpdateWithoutPipeNameRunsWithoutAChannel) {
  parse({"--mode=update"});
  session.silent = true;
  session.launchMode = kLaunchModeSelfUpdate;
  session.workflowState = kStateFinish;
  EXPECT_TRUE(workflow.runSilent());
  EXPECT_TRUE(services.ipc->sent().empty());
}

TEST_F(SilentLoopTest, EmptyPipeNameEndsTheRunWithAFailure) {
  // The parser drops an option without a value, but the client did name a pipe: an empty one.
  parse({"--mode=update", "--nxdPipeName="});
  session.silent = true;
  session.launchMode = kLaunchModeSelfUpdate;
  session.workflowState = kStateFinish;
  EXPECT_FALSE(workflow.runSilent());
  EXPECT_TRUE(services.ipc->sent().empty());
  EXPECT_EQ(session.exitCode.load(), kRunAbandonedExitCode);
}

TEST_F(SilentLoopTest, LoopTicksEveryTenMilliseconds) {
  // Already at Finish, so one tick ends the run. The first wait recorded by the clock shows the
  // tick length.
  session.silent = true;
  session.workflowState = kStateFinish;
  EXPECT_TRUE(workflow.runSilent());
  ASSERT_FALSE(clock.waits().empty());
  EXPECT_EQ(clock.waits().front(), std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace zov::testing
