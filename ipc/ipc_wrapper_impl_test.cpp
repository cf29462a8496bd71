// The desktop-client channel against a client that is a separate process (the raw-frame peer) over
// real FIFOs: the start handshake, what the client's messages do to the session, and how the reading
// loop ends.

#include "ipc/ipc_wrapper_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "ipc/tests/peer_process.h"

namespace zov::testing {
namespace {

// Sent inside the credentials so that tests can check that no log line contains it.
const std::string kPassword = "pw-Secret-42";

// Builds a client message with the root message, a name child, and the raw extra fields after it.
std::string message(const std::string& name, const std::string& fields = "") {
  return "<message><name>" + name + "</name>" + fields + "</message>";
}

std::string startRequest() {
  return message("START_NXD_UPDATE",
                 "<applicationXmlPath>/x/apps.xml</applicationXmlPath><proxyUserName>u1</proxyUserName>"
                 "<proxyUserPassword>" + kPassword + "</proxyUserPassword>");
}

class ClientChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workflow_.init(&session_, &view_));
    // Both FIFOs exist with mode 0600 before the wrapper learns the name, and the wrapper opens
    // them as the client side.
    ASSERT_EQ(::mkfifo(("/tmp/" + name_ + "_IN").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(("/tmp/" + name_ + "_OUT").c_str(), 0600), 0);
    wrapper_.setPipeName(name_);
  }
  void TearDown() override {
    // Stops any reader still looping before the FIFOs are removed.
    wrapper_.setStopFlag(true);
    removeFifos(name_);
  }

  // The client: it reads "_IN" and writes "_OUT"; it first takes ZOV_STARTED and sends `first`.
  std::unique_ptr<PeerProcess> startClient(const std::string& first, std::vector<std::string> steps) {
    // The peer opens _IN to read and _OUT to write, waits for one message (ZOV_STARTED), sends
    // first, and then runs steps in order.
    std::vector<std::string> argv = {ZOV_RAW_FRAME_PEER, "/tmp/" + name_ + "_IN", "/tmp/" + name_ + "_OUT",
                                     "open-read", "open-write", "recv=1", "send=" + first};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return std::make_unique<PeerProcess>(argv);
  }

  // The settings name root as the console user.
  ScopedSettings settings_{"consoleUser = root\n"};
  ScopedFakeServices services_;
  LogCapture log_;
  ZOVSessionProxy session_;
  RecordingViewMediator view_;
  WorkflowManager workflow_;
  std::string name_ = uniqueChannelName("nxd");
  IPCWrapperImpl wrapper_;
};

struct ActionCase {
  const char* name;
  std::string fields;
  int32_t screenState;
  std::string userName;  // the session's proxy user afterwards
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class UserAction : public ClientChannelTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(UserAction, ReachesTheSession) {
  const ActionCase& c = GetParam();
  // The terminate text makes readLoop return 1 after the USER_ACTION is handled, and hold keeps
  // the client from closing first.
  auto client = startClient(startRequest(), {"send=" + message("USER_ACTION", c.fields), "send=Terminate channel",
                                             "hold"});
  ASSERT_TRUE(wrapper_.initChannel());
  EXPECT_EQ(session_.applicationsXmlPath(), "/x/apps.xml");
  EXPECT_EQ(wrapper_.readLoop(), 1);
  // Exact RETRY, lowercase retry and a missing action_type all leave kScreenContinue; only CANCEL
  // changes the state.
  EXPECT_EQ(session_.userAnswer.screenState(), c.screenState);
  // The user name u1 from the start request stays unless the USER_ACTION brings its own user name.
  EXPECT_EQ(session_.proxyUserName(), c.userName);
  // The password must appear in no captured log line.
  for (const std::string& line : log_.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Actions, UserAction, ::testing::Values(
    ActionCase{"Retry", "<action_type>RETRY</action_type>", kScreenContinue, "u1"},
    ActionCase{"Cancel", "<action_type>CANCEL</action_type>", kScreenCancelling, "u1"},
    ActionCase{"LowerCaseRetry", "<action_type>retry</action_type>", kScreenContinue, "u1"},
    ActionCase{"NoActionType", "", kScreenContinue, "u1"},
    ActionCase{"RetryWithCredentials",
               "<action_type>RETRY</action_type><proxyUserName>u2</proxyUserName><proxyUserPassword>" + kPassword +
               "</proxyUserPassword>", kScreenContinue, "u2"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ClientChannelTest, WrongFirstAnswerClosesTheChannel) {
  // The first answer is USER_ACTION instead of START_NXD_UPDATE, so validation fails and the
  // channel closes.
  auto client = startClient(message("USER_ACTION", "<action_type>RETRY</action_type>"), {"wait-eof"});
  EXPECT_FALSE(wrapper_.initChannel());
  EXPECT_TRUE(log_.contains("ERROR Validation of AUTH packet failed")) << ::testing::PrintToString(log_.lines());
  EXPECT_EQ(client->remainingLines().back(), "eof") << "the client saw its channel close";
}

TEST_F(ClientChannelTest, ReinitEndsTheReaderAndClosesTheChannel) {
  auto client = startClient(startRequest(), {"send=" + message("REINIT", "<pipeName>next-name</pipeName>"), "wait-eof"});
  ASSERT_TRUE(wrapper_.initChannel());
  // REINIT makes readLoop close the channel and return 0, so the later sendQuit fails on the
  // closed channel.
  EXPECT_EQ(wrapper_.readLoop(), 0);
  EXPECT_TRUE(log_.contains("INFO Received ReInit message with pipename = next-name"));
  EXPECT_TRUE(log_.contains("INFO Closing IPC Channel"));
  EXPECT_EQ(client->remainingLines().back(), "eof") << "the client saw its channel close";
  EXPECT_FALSE(wrapper_.sendQuit());
}

TEST_F(ClientChannelTest, StopFlagEndsTheReaderWhileTheClientIsSilent) {
  auto client = startClient(startRequest(), {"wait-eof"});
  ASSERT_TRUE(wrapper_.initChannel());
  // readLoop runs on another thread while the client stays silent, and the stop flag ends it with
  // 0 and a closed channel.
  auto loop = std::async(std::launch::async, [this] { return wrapper_.readLoop(); });
  wrapper_.setStopFlag(true);
  EXPECT_EQ(loop.get(), 0);
  EXPECT_EQ(client->remainingLines().back(), "eof") << "the client saw its channel close";
}

TEST_F(ClientChannelTest, ClientThatExitsEndsTheReaderAndLaterSendsFail) {
  // With no steps, the client exits right after sending the start request.
  auto client = startClient(startRequest(), {});
  ASSERT_TRUE(wrapper_.initChannel());
  // The closed pipe gives 1, but no QUIT was sent, so the stop flag stays false.
  EXPECT_EQ(wrapper_.readLoop(), 1);
  EXPECT_FALSE(wrapper_.stopFlag());
  // The channel's other end is gone, so the write reports -4.
  EXPECT_FALSE(wrapper_.sendError("", 207, 0, true));
  EXPECT_TRUE(log_.contains("ERROR Error sending IPC packet to NXD: -4"));
}

TEST_F(ClientChannelTest, ClientThatLeavesAfterQuitDidWhatItWasTold) {
  // The client waits for one more message, the QUIT, and then exits.
  auto client = startClient(startRequest(), {"recv=1"});
  ASSERT_TRUE(wrapper_.initChannel());
  EXPECT_TRUE(wrapper_.sendQuit());
  // A client that leaves after QUIT sets the stop flag through quitSent_.
  EXPECT_EQ(wrapper_.readLoop(), 1);
  EXPECT_TRUE(wrapper_.stopFlag()) << "the run keeps its result";
}

}  // namespace
}  // namespace zov::testing
