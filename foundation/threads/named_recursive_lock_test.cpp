#include "foundation/threads/named_recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/threads/scoped_lock.h"

namespace qubo {
namespace {

using namespace std::chrono_literals;

TEST(NamedRecursiveLockTest, KeepsItsName) {
  NamedRecursiveLock lock("PDMWorkflowManager::FileDownloader::gdeLibRef");
  EXPECT_EQ(lock.name(), "PDMWorkflowManager::FileDownloader::gdeLibRef");
}

// Each thread takes the lock through nested guards and changes plain fields; ThreadSanitizer
// reports any access the lock does not really exclude.
TEST(NamedRecursiveLockTest, NestedGuardsExcludeOtherThreads) {
  NamedRecursiveLock lock("counter");
  long counter = 0;  // guarded by `lock`
  long pairs = 0;    // guarded by `lock`; moves with counter
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedLock outer(&lock);
        const long before = counter;
        {
          ScopedLock inner(&lock);
          ++counter;
        }
        ++pairs;
        EXPECT_EQ(counter, before + 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ScopedLock guard(&lock);
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(pairs, kThreads * kRounds);
}

TEST(NamedRecursiveLockTest, OtherThreadWaitsUntilEveryLockIsUndone) {
  NamedRecursiveLock lock("held");
  std::atomic<bool> acquired{false};
  lock.lock();
  lock.lock();
  lock.lock();
  std::thread other([&] {
    ScopedLock guard(&lock);
    acquired = true;
  });
  lock.unlock();
  lock.unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired.load()) << "one lock of three is still held";
  lock.unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST(NamedRecursiveLockTest, GuardUnlocksOnEveryWayOut) {
  NamedRecursiveLock lock("scoped");
  auto leaveEarly = [&](bool early) {
    ScopedLock guard(&lock);
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  std::thread other([&] { ScopedLock guard(&lock); });
  other.join();  // would never return if a guard had kept the lock
}

TEST(NamedRecursiveLockTest, NullGuardDoesNothing) { ScopedLock guard(nullptr); }

}  // namespace
}  // namespace qubo
