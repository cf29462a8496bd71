// The send queue against the recording event service: events queued from many threads arrive once
// each, shutdown posts what is queued (also against a service that never answers), a stopped service
// fails fast, and a new queue follows a shutdown.
#include "analytics/async_event_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ets_api.h"
#include "analytics/ets_manager.h"
#include "testing/recording_logger.h"
#include "testing/services/recording_event_service.h"
#include "testing/temp_dir.h"

namespace {

using zov::testing::RecordingEventService;
using zov::testing::ScopedSettings;

// Mode 2 hands the event to the send queue's thread instead of posting it on the caller's thread,
// so ETS_SendEvent returns 0 as soon as the event is queued.
constexpr int kQueued = kETSSendQueued;

class SendQueue : public ::testing::Test {
 protected:
  // This runs even after a test has made its own ETS_Shutdown call; a second shutdown does nothing
  // and returns 0.
  void TearDown() override { ETS_Shutdown(); }

  // Initialises the client, which also starts the queue's thread, and registers the descriptor the
  // events are sent under.
  const char* start() {
    EXPECT_EQ(ETS_Init(&logger_, 7, nullptr, nullptr), 0);
    const char* descriptor = nullptr;
    EXPECT_EQ(ETS_CreateClientAppDescriptor(&descriptor, "nxdc_client", "2.1.0.108", "nxdc"), 0);
    return descriptor;
  }

  // Queues one event carrying `tag` in its parameter "n"; the send's result.
  int queue(const char* descriptor, const std::string& tag) {
    // Returns 1 when the event cannot be made, so the caller counts it as refused, the same as a
    // failed send.
    char* guid = nullptr;
    if (ETS_CreateEvent(&guid, "NXDC_QUEUED", "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr) != 0) return 1;
    ETS_AddEventProperty(guid, "n", tag.c_str());
    return ETS_SendEvent(descriptor, guid, kQueued);
  }

  size_t logLines(const std::string& text) const {
    size_t count = 0;
    // Adds 0 or 1 per line, so a line that holds the text twice is counted once.
    for (const std::string& line : logger_.lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  // This is declared before settings_, so its host and CA file exist when the settings text is
  // built from them.
  RecordingEventService service_;
  ScopedSettings settings_{"eventServiceHost = " + service_.host() + "\ncaFile = " + service_.caFile() +
                           "\neventServiceTimeout = 20\nhttpsProxy =\nhttps_proxy =\n"};
  zov::testing::RecordingLogger logger_;
};

// This makes 48 events tagged 0-0 to 7-5; the tag and GUID sets reach 48 only if no event was lost
// or posted twice.
TEST_F(SendQueue, EventsQueuedFromManyThreadsArriveExactlyOnceEach) {
  const char* descriptor = start();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 6;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        if (queue(descriptor, std::to_string(t) + "-" + std::to_string(i)) != 0) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  // Shutdown returns only after the queue's thread has posted every queued event, so the service's
  // record is complete when it is read.
  ETS_Shutdown();

  const auto events = service_.events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kPerThread));
  std::set<std::string> tags;
  std::set<std::string> guids;
  for (const auto& event : events) {
    EXPECT_TRUE(event.problems.empty()) << ::testing::PrintToString(event.problems);
    tags.insert(event.param("n"));
    guids.insert(event.field("eventGuid"));
  }
  EXPECT_EQ(tags.size(), events.size()) << "every event once";
  EXPECT_EQ(guids.size(), events.size());
}

TEST_F(SendQueue, ShutdownPostsQueuedEventsInOrderBeforeItReturns) {
  // A single thread posts in order, so the three events arrive as 0, 1, 2, and shutdown waits
  // about 3 × 200 ms for them.
  service_.answerSlowly(std::chrono::milliseconds(200));
  const char* descriptor = start();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue(descriptor, std::to_string(i)), 0);
  ETS_Shutdown();
  const auto events = service_.events();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].param("n"), std::to_string(i));
  EXPECT_EQ(logLines("Events sent successfully"), 3u);
}

TEST_F(SendQueue, ShutdownWithASilentServiceEndsAfterOneTimeOutPerQueuedEvent) {
  service_.neverAnswer();
  // These settings are made before start, so init reads the 2 s time-out; shutdown then waits
  // about 5 × 2 = 10 s.
  ScopedSettings shortTimeOut("eventServiceHost = " + service_.host() + "\ncaFile = " + service_.caFile() +
                              "\neventServiceTimeout = 2\nhttpsProxy =\nhttps_proxy =\n");
  const char* descriptor = start();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(queue(descriptor, std::to_string(i)), 0);
  ETS_Shutdown();
  EXPECT_EQ(service_.events().size(), 5u) << "each event was tried once";
  EXPECT_EQ(logLines("SendEvent failed. HTTPConnectorResponse is : 2"), 5u) << logger_.all();
  EXPECT_EQ(logLines("Async thread is completed"), 1u);
}

TEST_F(SendQueue, AStoppedServiceFailsEachEventWithoutStoppingTheThread) {
  // A refused connection fails each post at once, and the thread moves on to the next record.
  service_.stop();
  const char* descriptor = start();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue(descriptor, std::to_string(i)), 0);
  ETS_Shutdown();
  EXPECT_EQ(logLines("SendEvent failed. HTTPConnectorResponse is :"), 3u) << logger_.all();
  EXPECT_EQ(logLines("HTTPConnectorResponse is : 2"), 0u) << "refused, not timed out";
}

TEST_F(SendQueue, ANewQueueFollowsAShutdown) {
  const char* descriptor = start();
  ASSERT_EQ(queue(descriptor, "first"), 0);
  ETS_Shutdown();
  // Shutdown freed the old descriptor id, so a new one is registered with the new manager and
  // queue.
  descriptor = start();
  ASSERT_EQ(queue(descriptor, "second"), 0);
  ETS_Shutdown();
  const auto events = service_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].param("n"), "second");
}

TEST_F(SendQueue, QueueDestroyedWithoutInstanceIsHarmless) {
  // With no queue in place, destroyInstance still returns true, and it does so again on the second
  // call.
  EXPECT_TRUE(AsyncEventQueue::destroyInstance());
  EXPECT_TRUE(AsyncEventQueue::destroyInstance());
}

}  // namespace
