/*
 * These tests run the launcher's wait on a worker thread while the test posts as the installing
 * copy. They check the blocking wait, a post made before the wait, retrying after interrupting
 * signals, a name that cannot be opened, and how the name is chosen from the settings. Each
 * fixture uses a semaphore name carrying the process ID, and TearDown unlinks it.
 */
#include "bootstrapper/launch/launcher_signal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bootstrapper/tests/core_test_support.h"
#include "platform/named_semaphore.h"

namespace {

using zov::platform::NamedSemaphore;

// The handler does nothing. Installed without SA_RESTART, SIGUSR1 then only interrupts sem_wait
// with EINTR instead of killing the process.
void ignoreSignal(int) {}

class LauncherSignalTest : public ::testing::Test {
 protected:
  // The name is unlinked even when a test failed before the launcher could remove it.
  void TearDown() override { NamedSemaphore::unlink(name_); }

  // The installing copy's side: it opens the semaphore (creating it) and later posts it. The test's
  // handle is opened before the launcher's thread starts and closed after it ended, as two processes
  // would do it; two threads of one process share the C library's table of open semaphores.
  void openAsInstaller() { ASSERT_TRUE(installer_.open(name_, true, 0666, 0)); }
  void postAsInstaller() { ASSERT_TRUE(installer_.post()); }

  bool semaphoreExists() const {
    struct stat info {};
    // glibc keeps a named semaphore as "/dev/shm/sem." plus the name without its "/". Example:
    // "/zov-launcher-test-42" is found as "/dev/shm/sem.zov-launcher-test-42".
    return ::stat(("/dev/shm/sem." + name_.substr(1)).c_str(), &info) == 0;
  }

  // The process ID keeps concurrent test runs from sharing a semaphore.
  std::string name_ = "/zov-launcher-test-" + std::to_string(::getpid());
  NamedSemaphore installer_;
  zov::testing::LogCapture log_;
};

TEST_F(LauncherSignalTest, WaitsWithoutTimeLimitUntilTheInstallerPosts) {
  openAsInstaller();
  auto waiting = std::async(std::launch::async, [&] { return waitForTheEventFromZOVToLaunchNXD(name_); });
  // Still not ready after 300 ms shows the launcher is blocked, not failing early.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  postAsInstaller();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_TRUE(log_.contains("INFO Clsoing the semaphore"));
  EXPECT_FALSE(semaphoreExists()) << "the launcher removed the name";
}

TEST_F(LauncherSignalTest, SignalPostedBeforeTheLauncherStartsIsTaken) {
  openAsInstaller();
  // The early post leaves the value at 1, so the wait returns at once.
  postAsInstaller();
  EXPECT_EQ(waitForTheEventFromZOVToLaunchNXD(name_), 0);
}

TEST_F(LauncherSignalTest, InterruptedWaitIsWaitedAgain) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignoreSignal;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // Atomic, so the main thread reads the waiter's thread ID only after `started` shows it was
  // stored.
  std::atomic<pthread_t> waiter{};
  std::atomic<bool> started{false};
  openAsInstaller();
  auto waiting = std::async(std::launch::async, [&] {
    waiter = ::pthread_self();
    started = true;
    return waitForTheEventFromZOVToLaunchNXD(name_);
  });
  while (!started) std::this_thread::yield();
  // Three signals 100 ms apart, each meant to interrupt the blocked wait.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(waiter.load(), SIGUSR1);
  }
  // After the signals the launcher is still waiting rather than returning.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  postAsInstaller();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
  // A signal that lands outside sem_wait logs nothing, so only one logged interruption is
  // required.
  EXPECT_GE(log_.count("INFO Interrupteed due to some internal signal"), 1);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(LauncherSignalTest, SemaphoreThatCannotBeOpenedFails) {
  // An inner "/" makes sem_open fail. The system may report EINVAL or ENOENT, so exactly one of
  // the two messages must appear.
  EXPECT_EQ(waitForTheEventFromZOVToLaunchNXD("/zov/not-a-valid-name"), -1);
  EXPECT_EQ(
      log_.count("INFO LBSasNXDLAuncher: The operation could not be performed without blocking error " +
                 std::to_string(EINVAL)) +
          log_.count("INFO LBSasNXDLAuncher: The operation could not be performed without blocking error " +
                     std::to_string(ENOENT)),
      1);
}

// One settings case: the settings text and the name launcherSemaphoreName must then return.
struct NameCase {
  const char* name;
  const char* settings;
  const char* expected;
};

class LauncherSemaphoreNameTest : public ::testing::TestWithParam<NameCase> {};

// Both sides take the name from the settings, so a run can keep apart from others; a name the system
// would refuse (or read as a path) is never used.
TEST_P(LauncherSemaphoreNameTest, ComesFromTheSettingsWhenValid) {
  zov::testing::ScopedSettings settings(GetParam().settings);
  EXPECT_EQ(launcherSemaphoreName(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LauncherSemaphoreNameTest,
    ::testing::Values(NameCase{"NotSet", "", "/D09B0618"},
                      NameCase{"Own", "launcherSemaphore = /zov-run-1\n", "/zov-run-1"},
                      NameCase{"WithoutLeadingSlash", "launcherSemaphore = zov-run-1\n", "/D09B0618"},
                      NameCase{"WithInnerSlash", "launcherSemaphore = /zov/run\n", "/D09B0618"},
                      NameCase{"SlashAlone", "launcherSemaphore = /\n", "/D09B0618"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
