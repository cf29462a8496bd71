/*
 * Tests QuitSignals once for each of SIGTERM, SIGINT and SIGHUP. A signal sent to the test's own
 * process must reach the callback with its number, and the mask must be as before once the object
 * is gone. In a forked child, a second signal must end the child by that same signal.
 */
#include "platform/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zov::platform {
namespace {

// Polls every 2 ms and gives up after 20 s, so a signal that never arrives fails the test instead
// of hanging it.
bool waitFor(const std::atomic<int>& value, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value.load() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class QuitSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalsTest, FirstSignalIsHandedToTheQuitAndTheProcessGoesOn) {
  std::atomic<int> seen{0};
  std::atomic<int> calls{0};
  {
    QuitSignals signals([&](int signal) {
      seen = signal;
      ++calls;
    });
    ASSERT_TRUE(signals.watching());
    // Sent to the whole process. With the signal blocked in this thread, the watcher's
    // sigtimedwait is what takes it.
    ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
    ASSERT_TRUE(waitFor(calls, 1));
    EXPECT_EQ(seen.load(), GetParam());
  }
  // Gone with the object: the mask is as before.
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  // This holds only if the signal was not already blocked before the object was made, since the
  // destructor restores that earlier mask.
  EXPECT_EQ(::sigismember(&mask, GetParam()), 0);
}

// A second signal ends the process at once, by that signal (in a child: it ends the process).
TEST_P(QuitSignalsTest, SecondSignalEndsTheProcessByThatSignal) {
  const int number = GetParam();
  // The default action of the second signal ends only the child, and the parent reads how it
  // ended.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::atomic<int> calls{0};
    QuitSignals signals([&](int) { ++calls; });
    ::kill(::getpid(), number);
    // Exit code 3 means the first signal never reached the callback. Exit code 4 (below) means the
    // second signal did not end the child within about 20 s (2000 × 10 ms).
    if (!waitFor(calls, 1)) ::_exit(3);
    ::kill(::getpid(), number);
    for (int i = 0; i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), number);
}

// Names each case by its signal's abbreviation, without the "SIG" prefix.
INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

}  // namespace
}  // namespace zov::platform
