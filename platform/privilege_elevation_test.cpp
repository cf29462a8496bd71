/*
 * Tests elevationCommand with a fake environment lookup, chooseElevationHelper through the
 * settings, and runElevated with /bin/sh standing in for the helper. For the span of a test,
 * standard input is pointed at /dev/null and standard error at a file. This way sudo's terminal
 * rule and the relayed text can be checked whatever the runner gives. The run cases pair exit
 * statuses with the sentinel's presence, since neither alone tells a refused helper from a copy
 * that ran.
 */
#include "platform/privilege_elevation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace zov::platform {
namespace {

using zov::testing::ScopedSettings;

// Must equal the line the root copy writes first; runElevated gets it as its sentinel.
constexpr const char* kSentinel = "Starting Installer...";

// Standard input from /dev/null for the object's lifetime, so that sudo's "no terminal" rule applies
// whatever the test runner gives.
class ScopedNullStdin {
 public:
  // The original standard input is duplicated first, so the destructor can put it back.
  ScopedNullStdin() : saved_(::dup(STDIN_FILENO)) {
    UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ::dup2(null.get(), STDIN_FILENO);
  }
  ~ScopedNullStdin() { ::dup2(saved_.get(), STDIN_FILENO); }

 private:
  UniqueFd saved_;
};

// Standard error into a file for the object's lifetime.
class CapturedStderr {
 public:
  CapturedStderr() : saved_(::dup(STDERR_FILENO)) {
    // The file lives in this object's own temporary folder, while saved_ keeps the original
    // standard error.
    UniqueFd file(::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(file.get(), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    // Standard error is put back first, so nothing more reaches the file before it is read.
    restore();
    return zov::testing::readFile(dir_ / "stderr");
  }

 private:
  void restore() {
    // Guarded so a second call, from text() and then the destructor, does nothing.
    if (saved_) ::dup2(saved_.get(), STDERR_FILENO);
    saved_.reset();
  }
  zov::testing::TempDir dir_;
  UniqueFd saved_;
};

struct CommandCase {
  const char* name;
  ElevationHelper helper;
  // Names and values the fake lookup returns; any name missing here reads as unset.
  std::map<std::string, std::string> environment;
  std::vector<std::string> expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ElevationCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ElevationCommandTest, PassesOnlyTheNeededVariablesExplicitly) {
  const CommandCase& c = GetParam();
  ScopedNullStdin noTerminal;
  auto lookup = [&](const char* name) -> const char* {
    auto it = c.environment.find(name);
    return it == c.environment.end() ? nullptr : it->second.c_str();
  };
  // The arguments hold '=' and a space, to show they pass through as separate, unchanged elements.
  EXPECT_EQ(
      elevationCommand(c.helper, "/opt/x/ZOV.app/Contents/MacOS/ZOV", {"--mode=silent", "--a=b c"}, lookup),
      c.expected);
}

// PATH and HOME are offered but never appear, and the empty DISPLAY is left out; only the listed
// names with a non-empty value are passed.
INSTANTIATE_TEST_SUITE_P(
    Commands, ElevationCommandTest,
    ::testing::Values(
        CommandCase{"PkexecCarriesTheDisplay",
                    ElevationHelper::kPkexec,
                    {{"DISPLAY", ":0"},
                     {"XAUTHORITY", "/home/u/.Xauthority"},
                     {"PATH", "/evil"},
                     {"HOME", "/home/u"}},
                    {"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0", "XAUTHORITY=/home/u/.Xauthority",
                     "/opt/x/ZOV.app/Contents/MacOS/ZOV", "--mode=silent", "--a=b c"}},
        CommandCase{
            "SudoWithoutTerminalDoesNotPrompt",
            ElevationHelper::kSudo,
            {{"LANG", "de_DE.UTF-8"}, {"https_proxy", "http://proxy:3128"}, {"ZOV_CONFIG", "/etc/z.conf"}},
            {"/usr/bin/sudo", "-n", "--", "/usr/bin/env", "LANG=de_DE.UTF-8", "https_proxy=http://proxy:3128",
             "ZOV_CONFIG=/etc/z.conf", "/opt/x/ZOV.app/Contents/MacOS/ZOV", "--mode=silent", "--a=b c"}},
        CommandCase{"EmptyVariablesAreLeftOut",
                    ElevationHelper::kSudo,
                    {{"DISPLAY", ""}, {"NO_PROXY", "localhost"}},
                    {"/usr/bin/sudo", "-n", "--", "/usr/bin/env", "NO_PROXY=localhost",
                     "/opt/x/ZOV.app/Contents/MacOS/ZOV", "--mode=silent", "--a=b c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An explicit setting wins whatever the session. "auto" is checked only without a display, since
// with one the answer depends on whether pkexec is installed.
TEST(ChooseElevationHelper, SettingDecidesAndAutoWithoutDisplayTakesSudo) {
  {
    ScopedSettings settings("elevation = pkexec\n");
    EXPECT_EQ(chooseElevationHelper(), ElevationHelper::kPkexec);
  }
  {
    ScopedSettings settings("elevation = sudo\n");
    EXPECT_EQ(chooseElevationHelper(), ElevationHelper::kSudo);
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) GTEST_SKIP() << "a display is present";
  ScopedSettings settings("elevation = auto\n");
  EXPECT_EQ(chooseElevationHelper(), ElevationHelper::kSudo);
}

struct RunCase {
  const char* name;
  std::string script;  // run by /bin/sh -c
  // The status runElevated must report: the script's exit code, or 128 + signal for a killed
  // shell.
  int expectedStatus;
  bool expectedSentinel;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunElevatedTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunElevatedTest, ToldApartByTheCopysFirstLine) {
  const RunCase& c = GetParam();
  CapturedStderr captured;
  // /bin/sh stands in for pkexec or sudo, because runElevated only spawns command.front() and
  // reads its standard error.
  const ElevatedRun run = runElevated({"/bin/sh", "-c", c.script}, kSentinel);
  const std::string relayed = captured.text();
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.waited);
  EXPECT_EQ(run.exitStatus, c.expectedStatus);
  // Only a helper that died of a signal reports one: that is no answer of the user's.
  EXPECT_EQ(run.endSignal, c.expectedStatus == 128 + SIGTERM ? SIGTERM : 0);
  EXPECT_EQ(run.sentinelSeen, c.expectedSentinel);
  // Every script writes "from the child" to standard error, so each case also checks that the
  // relay reaches ours.
  EXPECT_NE(relayed.find("from the child"), std::string::npos) << relayed;
}

// 126 without the sentinel is a dismissed dialog, while 215 with it is the copy's own answer.
// printf leaves the sentinel without a line end, and a sentinel inside longer text must not count.
// kill -TERM $$ makes the shell die of SIGTERM, which gives 143.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunElevatedTest,
    ::testing::Values(
        RunCase{"DismissedDialog", "echo 'from the child: dismissed' >&2; exit 126", 126, false},
        RunCase{"CopyCancelled", "echo 'Starting Installer...' >&2; echo 'from the child' >&2; exit 215", 215,
                true},
        RunCase{"CopySucceeded", "echo 'Starting Installer...' >&2; echo 'from the child' >&2; exit 0", 0,
                true},
        RunCase{"SentinelWithoutLineEnd",
                "echo 'from the child' >&2; printf 'Starting Installer...' >&2; exit 3", 3, true},
        RunCase{"SentinelNotAlone", "echo 'from the child: Starting Installer... no' >&2; exit 1", 1, false},
        RunCase{"KilledBySignal", "echo 'from the child' >&2; kill -TERM $$", 128 + SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunElevated, DoesNotWaitForProgramsTheCopyLeftRunning) {
  CapturedStderr captured;
  zov::testing::TempDir dir;
  const std::string pidFile = dir / "sleeper.pid";
  const auto started = std::chrono::steady_clock::now();
  // The sleeper keeps the copy's standard error open, and nothing else of the test's.
  const ElevatedRun run = runElevated(
      {"/bin/sh", "-c",
       "echo 'Starting Installer...' >&2; sleep 30 >/dev/null & echo $! > '" + pidFile + "'; exit 0"},
      kSentinel);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(run.sentinelSeen);
  EXPECT_EQ(run.exitStatus, 0);
  // Ten seconds is far below the sleeper's thirty, so only waiting for the end of the stream could
  // exceed it.
  EXPECT_LT(took, std::chrono::seconds(10));
  const pid_t sleeper = std::atoi(zov::testing::readFile(pidFile).c_str());
  // The sleeper is killed so it does not outlive the test.
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST(RunElevated, MissingHelperIsNotStarted) {
  const ElevatedRun run = runElevated({"/nonexistent/zov-helper", "x"}, kSentinel);
  EXPECT_FALSE(run.started);
  // The failed start's errno comes back in spawnError, and `started` stays false.
  EXPECT_EQ(run.spawnError, ENOENT);
}

}  // namespace
}  // namespace zov::platform
