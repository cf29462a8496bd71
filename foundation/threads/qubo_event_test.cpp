#include "foundation/threads/qubo_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace qubo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns one event for a test.
class QuboEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(event_ = CreateEvnt(), nullptr); }
  void TearDown() override { EXPECT_EQ(DestroyEvent(event_), 0); }

  QUBO_Event_t* event_ = nullptr;
};

TEST_F(QuboEventTest, NewEventIsNotSignalled) { EXPECT_EQ(WaitforEvent(event_, 0), 1); }

TEST_F(QuboEventTest, ZeroTimeOutReturnsAtOnceAndLeavesEventUnsignalled) {
  EXPECT_EQ(WaitforEvent(event_, 0), 1);
  EXPECT_EQ(WaitforEvent(event_, 0), 1);
}

TEST_F(QuboEventTest, SetBeforeWaitIsKeptForOneWait) {
  SetEvnt(event_);
  EXPECT_EQ(WaitforEvent(event_, 0), 0);
  EXPECT_EQ(WaitforEvent(event_, 0), 1);
}

TEST_F(QuboEventTest, TwoSetsCountAsOne) {
  SetEvnt(event_);
  SetEvnt(event_);
  EXPECT_EQ(WaitforEvent(event_, -1), 0);
  EXPECT_EQ(WaitforEvent(event_, 0), 1);
}

TEST_F(QuboEventTest, SetAfterTimeOutIsSeenByNextWait) {
  EXPECT_EQ(WaitforEvent(event_, 5), 1);
  SetEvnt(event_);
  EXPECT_EQ(WaitforEvent(event_, 0), 0);
}

TEST_F(QuboEventTest, TimedWaitLastsItsTimeOut) {
  const auto start = Clock::now();
  EXPECT_EQ(WaitforEvent(event_, 1500), 1);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 30s);
}

TEST_F(QuboEventTest, NegativeTimeOutOtherThanForeverDoesNotBlock) { EXPECT_EQ(WaitforEvent(event_, -5), 1); }

TEST_F(QuboEventTest, SetFromAnotherThreadWakesAnEndlessWait) {
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    SetEvnt(event_);
  });
  EXPECT_EQ(WaitforEvent(event_, -1), 0);
  setter.join();
}

// A deadline that does not fit a timespec must mean "very long", not "already passed".
TEST_F(QuboEventTest, HugeTimeOutWaitsForTheSignal) {
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    SetEvnt(event_);
  });
  EXPECT_EQ(WaitforEvent(event_, std::numeric_limits<int64_t>::max()), 0);
  setter.join();
}

TEST_F(QuboEventTest, OneSetReleasesExactlyOneOfTwoWaiters) {
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (WaitforEvent(event_, -1) == 0) released.fetch_add(1);
  };
  std::thread first(waiter);
  std::thread second(waiter);
  std::this_thread::sleep_for(
      50ms);  // both are waiting by now, or soon; either way one signal is one release
  SetEvnt(event_);
  const auto limit = Clock::now() + 10s;
  while (released.load() == 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(released.load(), 1);
  SetEvnt(event_);
  first.join();
  second.join();
  EXPECT_EQ(released.load(), 2);
}

// The waiter waits in back-to-back 1 ms rounds; the setter signals one at a time, each only after
// the previous one was consumed, aimed at varying moments around the end of the waiter's current
// round, where a wait times out. A set erased there stalls the setter and the count falls short.
TEST_F(QuboEventTest, NoSignalLostAroundTimeOuts) {
  constexpr int kSignals = 2000;
  std::atomic<int> received{0};
  std::atomic<int64_t> roundStart{0};  // steady-clock nanoseconds when the current wait began
  std::atomic<bool> stop{false};
  auto nowNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  };
  std::thread waiter([&] {
    while (!stop.load()) {
      roundStart = nowNs();
      if (WaitforEvent(event_, 1) == 0) received.fetch_add(1);
    }
  });
  const auto limit = Clock::now() + 30s;
  int sent = 0;
  for (; sent < kSignals && Clock::now() < limit; ++sent) {
    // From 20 us before to 100 us after the round's nominal end (timer slack makes it late).
    const int64_t aim = roundStart.load() + 1000000 + (sent % 41) * 3000 - 20000;
    while (nowNs() < aim) {
    }
    SetEvnt(event_);
    while (received.load() < sent + 1 && Clock::now() < limit) std::this_thread::yield();
  }
  stop = true;
  waiter.join();
  EXPECT_EQ(sent, kSignals);
  EXPECT_EQ(received.load(), kSignals);
}

TEST(QuboEventNullTest, NullEventIsRefusedWithoutBlocking) {
  EXPECT_EQ(WaitforEvent(nullptr, -1), 2);
  EXPECT_EQ(DestroyEvent(nullptr), -1);
  SetEvnt(nullptr);
}

}  // namespace
}  // namespace qubo
