/*
 * Tests launchProcess with /bin/sh scripts that write what the child sees (its command line,
 * /proc/self/status, environment, pid) into files the test reads back. The kUntouched sentinel
 * shows whether exitStatus was written. The cases cover exit statuses, arguments that reach the
 * program without a shell, logging, paths that cannot start, detached starts, signal state,
 * running as the zovtest account, and launches from many threads at once.
 */
#include "foundation/process/process_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/recording_logger.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

constexpr const char* kShell = "/bin/sh";
// A value no launch writes, so a changed status proves exitStatus was set.
constexpr int kUntouched = -12345;

// A missing account is recorded as a failure, but a default account is still returned so the
// caller can carry on.
platform::UserAccount testUser() {
  auto user = platform::lookupUser("zovtest");
  if (!user) ADD_FAILURE() << "the zovtest account is missing (scripts/setup-test-env.sh)";
  return user.value_or(platform::UserAccount{});
}

// A folder the test user may write into.
std::string sharedFolder(const TempDir& dir, const platform::UserAccount& user) {
  // The folder is chowned to the test user and its parent made 0755, so a child running as that
  // user can reach it and write into it.
  const std::string folder = dir / "shared";
  ::mkdir(folder.c_str(), 0700);
  EXPECT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
  EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  return folder;
}

// Waits (bounded) until a file has content; its content.
std::string awaitFile(const std::string& path) {
  // Up to 1000 tries 10 ms apart, about 10 s. A trailing newline is required so a file still being
  // written is not taken early.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = readFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return readFile(path);
}

std::string statusLine(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind(..., 0) == 0 is a prefix test; the first line starting with "key:" is returned, or an
    // empty string when none does.
    if (line.rfind(key + ":", 0) == 0) return line;
  }
  return {};
}

struct ExitCase {
  const char* name;
  const char* script;
  int status;
};

class LaunchExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LaunchExitStatusTest, WaitingGivesTheChildsStatus) {
  int status = kUntouched;
  ASSERT_TRUE(qubo::launchProcess(kShell, {"-c", GetParam().script}, true, status, false));
  EXPECT_EQ(status, GetParam().status);
}

// EndedBySignal expects the plain signal number (SIGTERM), not 128 plus it as waitChild in the log
// test support reports.
INSTANTIATE_TEST_SUITE_P(Statuses, LaunchExitStatusTest,
                         ::testing::Values(ExitCase{"Success", "exit 0", 0}, ExitCase{"Seven", "exit 7", 7},
                                           ExitCase{"Largest", "exit 255", 255},
                                           ExitCase{"EndedBySignal", "kill -TERM $$", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  TempDir dir;
  const std::string out = dir / "cmdline";
  // With sh -c, "name" becomes $0 and out becomes $1; the remaining arguments carry shell
  // metacharacters, an empty string and quotes that must pass through unchanged.
  const std::vector<std::string> arguments = {"-c",        "cat /proc/$$/cmdline > \"$1\"",  "name",  out,
                                              "two words", "$(touch " + dir / "pwned" + ")", "a;b|c", "",
                                              "quote\"d'"};
  int status = kUntouched;
  ASSERT_TRUE(qubo::launchProcess(kShell, arguments, true, status, false));
  EXPECT_EQ(status, 0);
  // /proc/<pid>/cmdline separates arguments with NUL bytes and ends with one, so the expected text
  // is the path, then each argument, each followed by '\0'.
  std::string expected = std::string(kShell) + '\0';
  for (const std::string& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(readFile(out), expected);
  // No "pwned" file means the $(touch ...) text was never run by a shell.
  EXPECT_NE(::access((dir / "pwned").c_str(), F_OK), 0);
}

TEST(LaunchProcess, LogsThePathAndEveryArgument) {
  RecordingLogger logger;
  int status = kUntouched;
  ASSERT_TRUE(qubo::launchProcess(kShell, {"-c", "exit 0"}, true, status, false, &logger));
  // Three debug lines from the argument loop and then the line before the start; a successful
  // start logs no warning.
  const std::vector<std::string> expected = {
      "20 Launch Process at path /bin/sh", "20 Launch Process With Arg 0 : -c",
      "20 Launch Process With Arg 1 : exit 0", "30 Launch Process With Task "};
  EXPECT_EQ(logger.lines(), expected);
}

TEST(LaunchProcess, WhatCannotBeStartedIsFalse) {
  TempDir dir;
  writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
  // An empty path, a missing file, a file without execute permission and a folder, each tried with
  // and without activate.
  for (const std::string& path : {std::string(), dir / "missing", dir / "not-executable", dir.path()}) {
    for (bool activate : {false, true}) {
      int status = kUntouched;
      EXPECT_FALSE(qubo::launchProcess(path, {}, true, status, activate)) << path << " activate " << activate;
      EXPECT_EQ(status, kUntouched);
    }
  }
}

TEST(LaunchProcess, ProgramNotWaitedForIsNeverLeftAsOurZombie) {
  int status = kUntouched;
  ASSERT_TRUE(qubo::launchProcess("/bin/true", {}, false, status, false));
  EXPECT_EQ(status, kUntouched);
  int raw = 0;
  // waitpid(-1, ...) fails with ECHILD only when this process has no children at all, so the
  // detached /bin/true cannot be an unreaped child of ours.
  EXPECT_EQ(::waitpid(-1, &raw, WNOHANG), -1) << "a child of ours is left";
  EXPECT_EQ(errno, ECHILD);
}

TEST(LaunchProcess, ActivateReturnsAtOnceWithTheProgramInASessionOfItsOwn) {
  TempDir dir;
  const std::string pidFile = dir / "pid";
  int status = kUntouched;
  // It would run for 30 s: a launch that waited for it would find it gone.
  ASSERT_TRUE(qubo::launchProcess(kShell, {"-c", "echo $$ > \"$1\"; exec sleep 30", "name", pidFile}, true,
                                  status, true));
  EXPECT_EQ(status, kUntouched);
  const pid_t pid = static_cast<pid_t>(std::stol(awaitFile(pidFile)));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the program is still running";
  EXPECT_NE(::getsid(pid), ::getsid(0)) << "it runs in a session of its own";
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in /proc/<pid>/stat may hold spaces or ')', so reading starts two characters
  // after the last ')', where the state and then the parent pid follow.
  const std::string afterName = stat.substr(stat.rfind(')') + 2);
  std::istringstream fields(afterName);
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  EXPECT_NE(parent, ::getpid()) << "it is not our child";
  ::kill(pid, SIGKILL);
}

struct CleanStartCase {
  const char* name;
  bool asOtherUser;
};

class LaunchCleanStartTest : public ::testing::TestWithParam<CleanStartCase> {};

TEST_P(LaunchCleanStartTest, ChildStartsWithNoBlockedOrIgnoredSignal) {
  TempDir dir;
  const platform::UserAccount user = testUser();
  const std::string out = sharedFolder(dir, user) + "/status";
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previousMask;
  // The mask is per thread, and this thread is the one that launches.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousPipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  int status = kUntouched;
  const std::vector<std::string> arguments = {"-c", "exec cat /proc/self/status > \"$1\"", "name", out};
  const bool started = GetParam().asOtherUser
                           ? qubo::launchProcess(kShell, arguments, true, status, false, user)
                           : qubo::launchProcess(kShell, arguments, true, status, false);
  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  // The mask and SIGPIPE were put back before this first assertion, so an early return cannot
  // leave them changed for later tests.
  ASSERT_TRUE(started);
  EXPECT_EQ(status, 0);
  const std::string text = readFile(out);
  EXPECT_EQ(statusLine(text, "SigBlk"), "SigBlk:\t0000000000000000");
  // The C library's posix_spawn leaves its own two internal signals (32 and 33) ignored; the
  // ordinary signals must all be back to their defaults.
  const std::string ignored = statusLine(text, "SigIgn");
  // "SigIgn:\t" is 8 characters, followed by 16 hex digits.
  ASSERT_EQ(ignored.size(), 24u) << ignored;
  // Bit n-1 stands for signal n; for example SIGPIPE, signal 13, would show as 0x1000.
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u) << ignored;  // signals 1 to 31
}

INSTANTIATE_TEST_SUITE_P(Ways, LaunchCleanStartTest,
                         ::testing::Values(CleanStartCase{"AsThisUser", false},
                                           CleanStartCase{"AsAnotherUser", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchProcess, RunsAsAnotherUserForGood) {
  TempDir dir;
  const platform::UserAccount user = testUser();
  const std::string out = sharedFolder(dir, user) + "/identity";
  // The script prints the Uid, Gid and Groups lines, then HOME, USER and LOGNAME on separate
  // lines, and exits 3 to show the status comes back through the switched user.
  const std::string script =
      "{ grep -E '^(Uid|Gid|Groups):' /proc/self/status; echo \"$HOME\"; echo \"$USER\"; echo \"$LOGNAME\"; "
      "} > \"$1\";"
      " exit 3";
  int status = kUntouched;
  ASSERT_TRUE(qubo::launchProcess(kShell, {"-c", script, "name", out}, true, status, false, user));
  EXPECT_EQ(status, 3);
  const std::string uid = std::to_string(user.uid);
  const std::string gid = std::to_string(user.gid);
  const std::string text = readFile(out);
  // The real, effective, saved and filesystem ids all equal the user's, leaving none at root.
  EXPECT_EQ(statusLine(text, "Uid"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid) << text;
  EXPECT_EQ(statusLine(text, "Gid"), "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid) << text;
  // Only the user's own group remains; /proc prints each group followed by a space.
  EXPECT_EQ(statusLine(text, "Groups"), "Groups:\t" + gid + " ") << "root's groups are dropped";
  EXPECT_NE(text.find("\n" + user.home + "\n" + user.name + "\n" + user.name + "\n"), std::string::npos)
      << text;
}

TEST(LaunchProcess, ActivateAsAnotherUserDetachesToo) {
  TempDir dir;
  const platform::UserAccount user = testUser();
  const std::string out = sharedFolder(dir, user) + "/uid";
  int status = kUntouched;
  // Activated, so the file is awaited rather than read right after the call.
  ASSERT_TRUE(qubo::launchProcess(kShell, {"-c", "id -u > \"$1\"", "name", out}, true, status, true, user));
  EXPECT_EQ(awaitFile(out), std::to_string(user.uid) + "\n");
  EXPECT_EQ(status, kUntouched);
}

TEST(LaunchProcess, ManyThreadsEachGetTheirOwnChildsStatus) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  // There are 8 threads of 10 launches each, and thread t expects exit codes t*10 to t*10+9, so
  // all 80 codes from 0 to 79 are distinct and a status delivered to the wrong caller is caught.
  // Each thread writes only its own counter in wrong.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        const int expected = t * 10 + i;
        int status = kUntouched;
        if (!qubo::launchProcess(kShell, {"-c", "exit " + std::to_string(expected)}, true, status, false) ||
            status != expected) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace zov::testing
