// The helper step when it does not hand over: the fake helper (a separate program) started by the
// real launch path answers the handshake wrongly, or is refused before it starts. None of these sets
// the process-wide "helper elevated" flag, so they share a process; the hand-over is in
// helper_handover_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "bootstrapper/zov_session_proxy.h"
#include "ipc/helper_handshake.h"
#include "ipc/tests/fake_helper_install.h"
#include "ipc/tests/peer_process.h"

namespace {

using zov::testing::FakeHelperInstall;

// No child is left behind: every helper that was started has been reaped.
bool noChildLeft() {
  // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children at all, so a
  // stopped but unreaped helper makes this false.
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class HelperLaunch : public ::testing::Test {
 protected:
  // Gives the session a bridge so that helperLaunch gets past its null-bridge check.
  HelperLaunch() { session_.helperBridge = std::make_unique<CommBridgeImpl>(); }
  ZOVSessionProxy session_;
};

struct AnswerCase {
  const char* name;
  std::string mode;
  int expected;
  bool authSeen;  // the helper got an AUTH whose token and pid it accepted
};

// Makes gtest print a case by its name.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class HelperAnswer : public HelperLaunch, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HelperAnswer, GivesItsResult) {
  const AnswerCase& c = GetParam();
  FakeHelperInstall helper;
  helper.install(c.mode);
  // Every case fails before the hand-over, so helperElevated stays false and the next case still
  // launches a helper.
  EXPECT_EQ(helperLaunch(&session_), c.expected);
  EXPECT_FALSE(session_.helperLaunched.load());
  EXPECT_EQ(session_.helperPath(), helper.helperPath());
  EXPECT_FALSE(session_.helperBridge->isConnected());
  const auto record = helper.record();
  ASSERT_FALSE(record.empty());
  // The fake helper records its arguments first, and the channel name follows --pipename=.
  EXPECT_EQ(record[0].rfind("args --pipename=", 0), 0u) << record[0];
  // The FIFOs that helperLaunch made under that name are removed here by the test.
  zov::testing::removeFifos(record[0].substr(std::string("args --pipename=").size()));
  // 36 characters is the length of a hyphenated GUID string.
  EXPECT_EQ(record[0].size(), std::string("args --pipename=").size() + 36) << "a GUID names the channel";
  // Only cases whose helper got past SYNC record the AUTH line.
  if (c.authSeen) {
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record[1], "auth token-ok pid-ok");
  }
  // child.stop must have reaped the failed helper.
  EXPECT_TRUE(noChildLeft());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, HelperAnswer, ::testing::Values(
    AnswerCase{"SignatureRefused", "resp:true:false", 73, true},
    AnswerCase{"ElevationRefused", "resp:false:true", 24, true},
    AnswerCase{"ElevationRefusedWithoutSignStatus", "resp:false:-", 24, true},
    AnswerCase{"NoEStatus", "resp:-:true", 1, true},
    AnswerCase{"NoSignStatus", "resp:true:-", 1, true},
    AnswerCase{"OtherMessageId", "wrong-id", 1, true},
    AnswerCase{"NotXml", "not-xml", 1, true},
    AnswerCase{"FirstMessageIsNotSync", "no-sync", 1, false},
    AnswerCase{"HelperExitsWithoutOpeningItsEnds", "exit-early", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HelperLaunch, MissingHelperGives41WithNothingStarted) {
  FakeHelperInstall helper;
  // Nothing is installed, so stat fails and 41 is returned, yet the path is already stored in the
  // session.
  EXPECT_EQ(helperLaunch(&session_), 41);
  EXPECT_EQ(session_.helperPath(), helper.helperPath());
  EXPECT_TRUE(helper.record().empty());
}

TEST_F(HelperLaunch, HelperThatOthersCouldChangeIsNotStarted) {
  FakeHelperInstall helper;
  // A group-writable helper file (0775) is refused with 24 before it runs.
  helper.install("accept", 0775);
  EXPECT_EQ(helperLaunch(&session_), 24);
  EXPECT_TRUE(helper.record().empty());

  helper.install("accept", 0755);
  const std::string folder = std::filesystem::path(helper.helperPath()).parent_path();
  // The folder is made 0777 without the sticky bit, so the folder step of isRootOnlyPath refuses
  // it.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(helperLaunch(&session_), 24);
  EXPECT_TRUE(helper.record().empty());
}

TEST_F(HelperLaunch, WithoutTheHandshakeWordsNoHelperIsStarted) {
  FakeHelperInstall helper(false);
  helper.install("accept");
  // The expected 1 is the token check's result, which comes before any spawn.
  EXPECT_EQ(helperLaunch(&session_), 1);
  EXPECT_TRUE(helper.record().empty());
}

TEST(HelperPath, AcceptsRootFoldersAndStickyTmpOnly) {
  // Either path may be a symbolic link on a given system, and lstat refuses links, so passing one
  // of the two is enough.
  EXPECT_TRUE(isRootOnlyPath("/bin/sh") || isRootOnlyPath("/usr/bin/env"));
  // /tmp is root-owned and sticky, but as a directory it fails the last-step regular-file check.
  EXPECT_FALSE(isRootOnlyPath("/tmp")) << "a folder is not a program";
  EXPECT_FALSE(isRootOnlyPath("relative/path"));
  EXPECT_FALSE(isRootOnlyPath("/no/such/helper"));
}

struct ResponseCase {
  const char* name;
  std::string text;
  int expected;
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class AuthResponse : public ::testing::TestWithParam<ResponseCase> {};

// Each row reaches one branch of validateAuthResponse in its order: msgId, then eStatus, then
// signStatus.
TEST_P(AuthResponse, IsJudgedInOrder) { EXPECT_EQ(validateAuthResponse(GetParam().text), GetParam().expected); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AuthResponse, ::testing::Values(
    ResponseCase{"BothTrue", "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>true</signStatus></msg>", 0},
    ResponseCase{"OnlyExactFalseRefuses", "<msg><msgId>AUTH_RESP</msgId><eStatus>FALSE</eStatus><signStatus>no</signStatus></msg>", 0},
    ResponseCase{"SignFalse", "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>false</signStatus></msg>", 73},
    ResponseCase{"EStatusFalseFirst", "<msg><msgId>AUTH_RESP</msgId><eStatus>false</eStatus><signStatus>false</signStatus></msg>", 24},
    ResponseCase{"NotXml", "AUTH_RESP", 1},
    ResponseCase{"OtherRoot", "<message><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>true</signStatus></message>", 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(AuthToken, StampIsDayMonthYearHourMinuteInGmt) {
  // Epoch 0 traces to day 01, month 0+1, year 70+1900, and hour and minute 00.
  EXPECT_EQ(gmtTimeStamp(0), "01011970:00:00");
  EXPECT_EQ(gmtTimeStamp(1700000000), "14112023:22:13");
}

}  // namespace
