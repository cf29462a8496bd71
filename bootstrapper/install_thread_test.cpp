// The install thread's side of the installer engine: the progress callback's answers and what it
// relays (a table of records against the session's state), and the thread's handling of the engine's
// result with the demo engine, signed at test time, loaded for real.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrapper/pim_api.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"

namespace zov::testing {
namespace {

// Sentinel for rows whose exit code must stay as it was. The test presets the code to 7 and
// expects 7 when a row holds this value.
constexpr int kUnchanged = -12345;

// Fixture with a real WorkflowManager on a recording view and fake services. The fake clock keeps
// timing in the workflow under the test's control.
class InstallThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    workflow.setClock(&clock);
  }

  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
  FakeClock clock;
};

// One progress record fed to onInstallProgress, together with the session state before the call
// and everything expected afterwards.
struct CallbackCase {
  const char* name;
  bool silent;
  int32_t launchMode;
  int32_t screenState;
  int32_t phase;
  float progress;
  int32_t errorCode;
  bool recoverable;
  int32_t expectedAnswer;
  int32_t expectedScreenState;
  int32_t expectedExitCode;                    // kUnchanged: the code recorded before stays
  std::vector<std::string> expectedView;       // calls of the window, in order
  std::vector<std::string> expectedMessages;   // messages to the desktop client
  std::vector<std::string> expectedAnalytics;  // analytics calls
};

void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class InstallCallbackTest : public InstallThreadTest, public ::testing::WithParamInterface<CallbackCase> {};

// One callback per row. The view is cleared and the exit code set to 7 first, so only what this
// call records or writes is compared.
TEST_P(InstallCallbackTest, AnswersAndRelays) {
  const CallbackCase& c = GetParam();
  session.silent = c.silent;
  session.launchMode = c.launchMode;
  session.userAnswer.setScreenState(c.screenState);
  // Progress rows overwrite the code with 0, and window error rows write the error code through
  // setError. Silent error rows and answered-state rows leave the 7 alone.
  session.exitCode = 7;
  view.clear();
  PIMProgressInfo info{};
  info.phase = c.phase;
  info.progress = c.progress;
  info.errorCode = c.errorCode;
  info.recoverable = c.recoverable ? 1 : 0;

  // Worked example: progress is scaled as progress * 0.95 + 5. In the self-update rows 50 becomes
  // 52.5, and the no-cancel phase turns the last PROGRESS field to false. A progress of 0 still
  // shows 5.0.
  EXPECT_EQ(workflow.onInstallProgress(&info), c.expectedAnswer);
  EXPECT_EQ(session.userAnswer.screenState(), c.expectedScreenState);
  EXPECT_EQ(session.exitCode.load(), c.expectedExitCode == kUnchanged ? 7 : c.expectedExitCode);
  EXPECT_EQ(view.calls(), c.expectedView);
  EXPECT_EQ(services.ipc->sent(), c.expectedMessages);
  EXPECT_EQ(services.analytics->calls(), c.expectedAnalytics);
}

// The recorded form of the downloading title with quitting allowed: ":quit" stands for true,
// ":noquit" for false.
const char* const kDownloading = "progressScreen:Downloading Nimbrel desktop:quit";

// Rows: name, silent, launch mode, screen state before, phase, progress, error code, recoverable; the
// answer, the screen state after, the exit code after; the window's calls, the messages to the desktop
// client and the analytics calls.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Records, InstallCallbackTest,
    ::testing::Values(
        CallbackCase{"UserDecidingKeepsTheEngineWaiting", false, kLaunchModeLegacy, 2, 0, 10, 0, false, 2, 2, kUnchanged, {}, {}, {}},
        CallbackCase{"QuitDeclinedContinues", false, kLaunchModeLegacy, 3, 0, 10, 0, false, 3, 0, kUnchanged, {}, {}, {}},
        CallbackCase{"QuitConfirmedCancelsAndTheCancelStays", false, kLaunchModeLegacy, 4, 0, 10, 0, false, 4, 4, kUnchanged, {}, {}, {}},
        CallbackCase{"RetryInAWindowShowsTheDownloadAgain", false, kLaunchModeLegacy, 5, 0, 10, 207, true, 5, 0, kUnchanged, {kDownloading}, {}, {}},
        CallbackCase{"RetryInASilentRunShowsNothing", true, kLaunchModeLegacy, 5, 0, 10, 207, true, 5, 0, kUnchanged, {}, {}, {}},
        CallbackCase{"DownloadStarted", true, kLaunchModeLegacy, 0, 1, 0, 0, false, 0, 1, kUnchanged, {}, {}, {"downloadStart"}},
        CallbackCase{"DownloadEnded", true, kLaunchModeLegacy, 1, 2, 80, 0, false, 0, 6, kUnchanged, {}, {}, {"downloadEnd"}},
        CallbackCase{"DownloadCancelledByTheUser", true, kLaunchModeLegacy, 1, 3, 40, 215, false, 0, 6, kUnchanged, {}, {}, {"downloadFatalError:215"}},
        CallbackCase{"InstallStartedDisablesQuit", false, kLaunchModeLegacy, 6, 5, 80, 0, false, 0, 6, kUnchanged,
                     {"progressScreen:Installing Nimbrel desktop:noquit"}, {}, {"installStart"}},
        CallbackCase{"InstallFinishedTellsTheClient", true, kLaunchModeSelfUpdate, 6, 6, 100, 0, false, 0, 6, kUnchanged,
                     {}, {"PROGRESS:100.0:true:false", "QUIT"}, {}},
        CallbackCase{"InstallFinishedOutsideSelfUpdateIsProgress", false, kLaunchModeLegacy, 6, 6, 100, 0, false, 0, 6, 0, {"percent:100.0"}, {}, {}},
        CallbackCase{"NoProgressIsFivePercent", false, kLaunchModeLegacy, 0, 0, 0, 0, false, 0, 0, 0, {"percent:5.0"}, {}, {}},
        CallbackCase{"NoCancelPhaseDisablesCancel", true, kLaunchModeSelfUpdate, 0, 4, 50, 0, false, 0, 0, 0, {}, {"PROGRESS:52.5:false:false"}, {}},
        CallbackCase{"PlainProgressEnablesCancel", true, kLaunchModeSelfUpdate, 0, 0, 50, 0, false, 0, 0, 0, {}, {"PROGRESS:52.5:false:true"}, {}},
        CallbackCase{"SilentLostNetworkIsRetried", true, kLaunchModeLegacy, 0, 0, 10, 206, true, 5, 0, kUnchanged, {}, {}, {}},
        CallbackCase{"SilentOtherErrorCancels", true, kLaunchModeLegacy, 0, 0, 10, 207, true, 4, 0, kUnchanged, {}, {}, {"downloadFatalError:207"}},
        CallbackCase{"SelfUpdateRecoverableErrorWaitsForTheClient", true, kLaunchModeSelfUpdate, 0, 0, 10, 207, true, 2, 2, kUnchanged,
                     {}, {"ERROR::207:0:true"}, {"downloadFatalError:207"}},
        CallbackCase{"SelfUpdateFatalErrorCancels", true, kLaunchModeSelfUpdate, 0, 0, 10, 201, false, 4, 0, kUnchanged, {}, {"ERROR::201:0:false"}, {}},
        CallbackCase{"WindowRecoverableErrorWaitsForTheUser", false, kLaunchModeLegacy, 0, 0, 10, 207, true, 2, 2, 207,
                     {"warning:The server is not responding currently. Please try after some time. (Error code: 207):retry"},
                     {}, {"downloadFatalError:207"}},
        CallbackCase{"WindowFatalErrorCancels", false, kLaunchModeLegacy, 0, 0, 10, 209, false, 4, 0, 209,
                     {"fatal:You do not have permission to download a file on this system. (Error code: 209):nolink"}, {}, {}},
        CallbackCase{"WindowLostNetworkRetitlesAndRetries", false, kLaunchModeLegacy, 0, 0, 10, 206, true, 5, 0, 206,
                     {"title:Please connect to internet, then try again."}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(InstallThreadTest, SelfUpdateChannelEndingAsTheErrorIsSentCancelsInsteadOfWaiting) {
  session.silent = true;
  session.launchMode = kLaunchModeSelfUpdate;
  // The reader sees the channel end right after the packet went out: nobody will ever answer it.
  services.ipc->whileSendingError = [this] { session.userAnswer.cancel(); };
  // The fake cancels while the error packet is being sent, so the setScreenState call to wait is
  // refused and the callback answers cancel instead of leaving the engine waiting.
  PIMProgressInfo info{};
  info.errorCode = 207;
  info.recoverable = 1;
  EXPECT_EQ(workflow.onInstallProgress(&info), PIM_ANSWER_CANCEL);
  EXPECT_NE(session.userAnswer.screenState(), kScreenAwaitingAnswer);
}

// A null record is answered with PIM_ANSWER_NO_RECORD, which is -1 here.
TEST_F(InstallThreadTest, NoRecordIsAnswered) { EXPECT_EQ(workflow.onInstallProgress(nullptr), -1); }

// With an answer to continue pending, a 212 record is answered with retry and given the
// credentials. Silent mode keeps the window out of it.
TEST_F(InstallThreadTest, ProxyRetryHandsTheEngineStableCopiesOfTheCredentials) {
  session.silent = true;
  session.setProxyCredentials("proxy-user", "proxy secret");
  session.userAnswer.setScreenState(kScreenContinue);
  PIMProgressInfo info{};
  info.errorCode = 212;
  info.recoverable = 1;
  ASSERT_EQ(workflow.onInstallProgress(&info), PIM_ANSWER_RETRY);
  // The pointers refer to the workflow's own copies, not to the session's storage, so changing the
  // session below must not change what they read.
  ASSERT_NE(info.proxyUserName, nullptr);
  // The session may change meanwhile (the desktop client's reader): the engine's pointers stay good.
  session.setProxyCredentials("someone else", "other");
  EXPECT_STREQ(info.proxyUserName, "proxy-user");
  EXPECT_STREQ(info.proxyPassword, "proxy secret");
}

// The network notice stays until the overall percent passes the value shown before. Only then is
// the downloading title shown again and the flag cleared.
TEST_F(InstallThreadTest, NetworkNoticeGoesOnceTheDownloadMovesOn) {
  session.networkNoticeShown = true;
  session.progress = 30.0f;
  PIMProgressInfo info{};
  info.progress = 20.0f;  // 24 % overall: not past the last shown value
  workflow.onInstallProgress(&info);
  EXPECT_TRUE(session.networkNoticeShown.load());
  EXPECT_TRUE(view.callsStartingWith("progressScreen:").empty());
  info.progress = 30.0f;  // 33.5 %
  workflow.onInstallProgress(&info);
  EXPECT_FALSE(session.networkNoticeShown.load());
  EXPECT_EQ(view.callsStartingWith("progressScreen:"), (std::vector<std::string>{kDownloading}));
}

// The demo engine, signed by the maker and bound as state 10 binds it, whose download fails (injected)
// before any network access.
class InstallThreadWithEngine : public InstallThreadTest {
 protected:
  // Trusts the maker's root certificate, copies the demo engine next to the test as an executable,
  // signs it, and binds it into the shared helper. The helper is reset first, because it is a
  // singleton shared across tests.
  void SetUp() override {
    InstallThreadTest::SetUp();
    SigningAuthorities& authorities = SigningAuthorities::shared();
    // Held in an optional so the settings can be built here, once the certificate path is known.
    settings_.emplace("signingTrustAnchor = " + authorities.maker.rootCertificatePath() + "\n");
    engine_ = dir_ / "TavixPIM.dylib";
    writeFile(engine_, readFile(ZOV_DEMO_ENGINE), 0755);
    signFile(engine_, authorities.makerSigner);
    PIMHelperInterface::getInstance()->reset();
    ASSERT_TRUE(PIMHelperInterface::getInstance()->bindFunctions(engine_));
    session.pimHelper = PIMHelperInterface::getInstance();
  }
  // Unbinds the engine so that later tests start from an empty helper.
  void TearDown() override { PIMHelperInterface::getInstance()->reset(); }

  // A client entry whose download fails at once (injected), with `result` and the engine's status text.
  static std::string failingEntry(int32_t result, const std::string& status) {
    // The demo element makes the engine fail at the download step with the given result and status
    // text.
    return "<application><name>Nimbrel</name><packageSets><packageSet><packages><package><downloadUrl>https:/"
           "/"
           "127.0.0.1:1/x.zip</downloadUrl></package></packages></packageSet></"
           "packageSets><demo><failAt>download"
           "</failAt><result>" +
           std::to_string(result) + "</result><status>" + status + "</status></demo></application>";
  }

  // The state is set to installing first, so the wait can see the thread move it on. The wait
  // gives up after 30 seconds, and stopThreads joins the thread before any checks run.
  void runInstallThread() {
    session.workflowState = kStateInstalling;
    ASSERT_TRUE(workflow.startInstallThread());
    ASSERT_TRUE(waitUntil([&] { return session.workflowState.load() != kStateInstalling; },
                          std::chrono::seconds(30)));
    workflow.stopThreads();
  }

  TempDir dir_{"zov-install-thread"};
  std::optional<ScopedSettings> settings_;
  std::string engine_;
};

// In a silent run the engine's result becomes the exit code and the run ends. Analytics receive
// the engine's status text as error details, plus the install fatal error.
TEST_F(InstallThreadWithEngine, SilentFailureEndsTheRunWithTheEnginesCodeAndStatus) {
  session.silent = true;
  workflow.applicationsXml = failingEntry(205, "segment check failed");
  runInstallThread();
  EXPECT_EQ(session.exitCode.load(), 205);
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  const auto calls = services.analytics->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "errorDetails:the client package could not be downloaded: "
                      "segment check failed"),
            calls.end())
      << ::testing::PrintToString(calls);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "installFatalError:205"), calls.end());
}

// With a window, the failure leaves the install-failed state and shows the code's fatal message.
// The pending action then waits for the user's answer.
TEST_F(InstallThreadWithEngine, WindowFailureShowsItsMessageAndWaitsForTheUser) {
  session.silent = false;
  workflow.applicationsXml = failingEntry(46, "no room");
  runInstallThread();
  EXPECT_EQ(session.exitCode.load(), 46);
  EXPECT_EQ(session.workflowState.load(), kStateInstallFailed);
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionAwaitingAnswer);
  EXPECT_FALSE(
      view.callsStartingWith("fatal:Installer was unable to access a critical file/directory.").empty());
}

// A confirmed quit, a signal or the shutdown may cancel just before the thread runs: the engine's first
// callback must still hear it, or the run goes on (and a shutdown's join waits on it).
TEST_F(InstallThreadWithEngine, CancelPlacedBeforeTheThreadStartsReachesTheEngine) {
  // The cancel is placed before the thread starts, and it survives the thread's reset of the
  // screen state. The first callback therefore answers cancel, and the screen stays in the
  // cancelling state.
  session.silent = false;
  session.userAnswer.cancel();
  workflow.applicationsXml = failingEntry(205, "never reached");
  runInstallThread();
  EXPECT_EQ(session.exitCode.load(), PIM_RESULT_CANCELLED);
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenCancelling);
}

// The demo engine refuses this application entry with code 41. Because the run is silent, it
// finishes with that code.
TEST_F(InstallThreadWithEngine, RequestTheEngineRefusesEndsASilentRunWithItsCode) {
  session.silent = true;
  workflow.applicationsXml = "<application><name>NBLBS</name></application>";
  runInstallThread();
  EXPECT_EQ(session.exitCode.load(), 41);
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
}

}  // namespace
}  // namespace zov::testing
