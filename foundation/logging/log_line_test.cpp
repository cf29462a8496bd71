/*
 * Checks the log line end to end and piece by piece. A fixture registers one file target in a
 * temporary folder under a per-process name, sends lines through the registry's dispatchFormatted
 * and reads the file back. Parameterised suites pin the fixed width of formatLogTime and the token
 * rule: the time directly, the token rule both through the file, where a matching message must
 * become the WARN notice, and by direct calls. Both time suites force TZ to UTC so the expected
 * text does not depend on the machine's zone, and one test builds a throwaway locale to show
 * setlocale leaves the time layout alone.
 */
#include "foundation/logging/log_line.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/tests/log_test_support.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::columnsOf;
using zov::testing::readLines;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

// Whole seconds since the epoch; times 1000 plus a millisecond count it becomes the timestampMs
// that dispatch takes.
constexpr uint64_t kSaturday = 1796568719;  // 12/06/26 14:51:59 UTC

// One file target in a private folder, registered under a name of its own; no console user, so no
// marker file of the machine can change its level.
class FileTargetTest : public ::testing::Test {
 protected:
  // Runs once before the suite: with TZ set to UTC0 and tzset called, the localtime_r inside
  // formatLogTime yields UTC, which the expected strings assume.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }

  void SetUp() override {
    target_ = std::make_unique<LogTargetDefault>(name_.c_str());
    // The folder argument puts ZOV.log in the temporary directory, the same path lines() reads
    // back.
    ASSERT_TRUE(target_->configure("ZOV.log", dir_.path().c_str()));
    ASSERT_TRUE(LogTargetRegistry::getInstance().registerTarget(target_.get()));
  }
  void TearDown() override { LogTargetRegistry::getInstance().unregisterTarget(target_.get()); }

  std::vector<std::string> lines() const { return readLines(dir_ / "ZOV.log"); }
  // Fixed tags with empty tag1 and extras, so expected lines differ only in time, level, thread id
  // and message.
  void dispatch(int level, const char* message, uint64_t timestampMs) {
    LogTargetRegistry::getInstance().dispatchFormatted(name_.c_str(), level, "", "NXD", "ZOV",
                                                       "ApplicationFacade", "", "", message, timestampMs);
  }

  // Declared first, so it is in force before SetUp makes the target and is destroyed after the
  // target.
  ScopedSettings settings_{"consoleUser=zov-no-such-account\n"};
  TempDir dir_{"zov-logline"};
  const std::string name_ = "LINE" + std::to_string(::getpid());
  std::unique_ptr<LogTargetDefault> target_;
};

TEST_F(FileTargetTest, WritesTheLineToTheByte) {
  dispatch(kLogInfo, "Starting", kSaturday * 1000 + 7);
  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  // The thread column must equal this thread's gettid, so the expected line is built at run time
  // around it.
  EXPECT_EQ(written[0], "12/06/26 14:51:59:007 | [INFO] |  | NXD | ZOV | ApplicationFacade |  |  | " +
                            std::to_string(::gettid()) + " | Starting");
}

TEST_F(FileTargetTest, TimeIgnoresTheProcessLocale) {
  // A toolkit that calls setlocale(LC_ALL, "") must not change the time's layout. The German locale
  // writes "06.12.2026" for %x; it is made for this test only, with a one-byte character set that
  // takes localedef a fraction of the time UTF-8 does.
  TempDir locales("zov-locale");
  // argv[5] is filled in below with the output path; the last null ends the list for posix_spawn.
  const char* argv[] = {"/usr/bin/localedef", "-i", "de_DE", "-f", "ISO-8859-1", nullptr, nullptr};
  const std::string out = locales / "de_DE.ISO-8859-1";
  argv[5] = out.c_str();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    GTEST_SKIP() << "localedef missing";
  }
  // The exit status is not checked; a failed build shows up as setlocale returning null, which
  // skips the test.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  const char* set = std::setlocale(LC_ALL, "de_DE.ISO-8859-1");
  if (set == nullptr) {
    ::unsetenv("LOCPATH");
    GTEST_SKIP() << "the de_DE locale sources are not installed";
  }
  char shown[64];
  const time_t when = static_cast<time_t>(kSaturday);
  std::strftime(shown, sizeof shown, "%x", std::gmtime(&when));
  EXPECT_STREQ(shown, "06.12.2026");  // the locale really is in force

  // Written while the built locale is active. The C locale and LOCPATH are restored before the
  // file is read, so later tests run with the default.
  dispatch(kLogInfo, "x", kSaturday * 1000 + 7);
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  ASSERT_EQ(lines().size(), 1u);
  // Only the first kLogTimeLength (21) bytes are compared; the rest of the line holds this
  // process's thread id.
  EXPECT_EQ(lines()[0].substr(0, 21), "12/06/26 14:51:59:007");
}

struct TimeCase {
  const char* name;
  uint64_t timestampMs;
  const char* expected;
};

class LogTime : public ::testing::TestWithParam<TimeCase> {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
};

TEST_P(LogTime, FormatsFixedWidth) {
  // One extra zero byte after the 21 written makes text a C string for EXPECT_STREQ, since
  // formatLogTime writes no NUL.
  char text[kLogTimeLength + 1] = {};
  // Splits the timestamp into whole seconds and the remainder 0–999; kSaturday * 1000 + 7 gives
  // kSaturday and 7.
  formatLogTime(static_cast<time_t>(GetParam().timestampMs / 1000),
                static_cast<int>(GetParam().timestampMs % 1000), text);
  EXPECT_STREQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, LogTime,
    ::testing::Values(TimeCase{"LeadingZeroMillis", kSaturday * 1000 + 7, "12/06/26 14:51:59:007"},
                      TimeCase{"ThreeDigitMillis", kSaturday * 1000 + 999, "12/06/26 14:51:59:999"},
                      TimeCase{"ZeroMillis", kSaturday * 1000, "12/06/26 14:51:59:000"},
                      TimeCase{"Epoch", 0, "01/01/70 00:00:00:000"},
                      TimeCase{"YearTwoThousand", 946684800000ull + 50, "01/01/00 00:00:00:050"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TokenCase {
  const char* name;
  const char* message;
  bool skipped;
};

// Reuses the file fixture, so each token case goes through the whole dispatch path into ZOV.log.
class TokenFilter : public FileTargetTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenFilter, ReplacesTokensAtWarn) {
  dispatch(kLogInfo, GetParam().message, kSaturday * 1000);
  ASSERT_EQ(lines().size(), 1u);
  // The expected text runs from the first separator on, with TID in the thread column. A token
  // message sent at INFO must come out at WARN with the fixed notice instead.
  const std::string expected =
      GetParam().skipped
          ? " | [WARN] |  | NXD | ZOV | ApplicationFacade |  |  | TID | " + std::string(kTokenSkippedMessage)
          : " | [INFO] |  | NXD | ZOV | ApplicationFacade |  |  | TID | " + std::string(GetParam().message);
  EXPECT_EQ(columnsOf(lines()[0]), expected);
}

// SecondBeforeFirst passes because the search for ".eyJ" starts at the "eyJ" inside the leading
// ".eyJ", and no ".eyJ" follows it. CaseMatters shows the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Messages, TokenFilter,
                         ::testing::Values(TokenCase{"JwtShape", "token=eyJhbGciOi.eyJzdWIiOi.sig", true},
                                           TokenCase{"SecondPartFarAway", "a eyJ b c d e f .eyJ", true},
                                           TokenCase{"LoneDotEyj", "value .eyJ only", false},
                                           TokenCase{"OnlyFirstPart", "eyJhbGciOi and nothing after", false},
                                           TokenCase{"SecondBeforeFirst", ".eyJ then eyJ", false},
                                           TokenCase{"CaseMatters", "EYJabc.EYJdef", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenFilterRule, SearchStartsAtFirstEyj) {
  EXPECT_TRUE(holdsAccessToken("xeyJ.eyJ"));
  EXPECT_FALSE(holdsAccessToken(".eyJ"));  // the first "eyJ" lies inside ".eyJ"; nothing follows it
  // The first "eyJ" lies inside the first ".eyJ", and the second ".eyJ" follows it, so this counts
  // as a token.
  EXPECT_TRUE(holdsAccessToken(".eyJ.eyJ"));
  // An empty message holds no "eyJ", so find returns npos and the message is kept.
  EXPECT_FALSE(holdsAccessToken(""));
}

}  // namespace
}  // namespace qubo
