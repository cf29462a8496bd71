// The rules of the user's answer: every writer against every value it may meet, and writers racing
// on real threads (run these under ThreadSanitizer too).

#include "bootstrapper/user_answer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The screen states a writer may meet, in the order of the expectation columns below.
constexpr std::array<int32_t, 7> kScreenStates = {
    kScreenNone,       kScreenDownloading, kScreenAwaitingAnswer, kScreenQuitDeclined,
    kScreenCancelling, kScreenContinue,    kScreenDownloadEnded};

// One writer of the screen state and the state it leaves from each of kScreenStates; its result is
// false only from a cancel, and only for a writer that reports it (the ones that would wait).
struct ScreenWriter {
  const char* name;
  std::function<bool(UserAnswer&)> write;
  std::array<int32_t, 7> after;
  bool refusedByCancel = true;
};

std::function<bool(UserAnswer&)> sets(int32_t state) {
  return [state](UserAnswer& a) { return a.setScreenState(state); };
}
std::function<bool(UserAnswer&)> clears(int32_t seen) {
  return [seen](UserAnswer& a) {
    a.clearScreenState(seen);
    return true;
  };
}
bool cancels(UserAnswer& a) {
  a.cancel();
  return true;
}

const ScreenWriter kScreenWriters[] = {
    {"Cancel", cancels, {4, 4, 4, 4, 4, 4, 4}, false},
    {"InstallStartClears", sets(kScreenNone), {0, 0, 0, 0, 4, 0, 0}},
    {"DownloadStarts", sets(kScreenDownloading), {1, 1, 1, 1, 4, 1, 1}},
    {"AwaitAnswer", sets(kScreenAwaitingAnswer), {2, 2, 2, 2, 4, 2, 2}},
    {"QuitDeclined", sets(kScreenQuitDeclined), {3, 3, 3, 3, 4, 3, 3}},
    {"Continue", sets(kScreenContinue), {5, 5, 5, 5, 4, 5, 5}},
    {"DownloadEnds", sets(kScreenDownloadEnded), {6, 6, 6, 6, 4, 6, 6}},
    {"ClearSeenDecline", clears(kScreenQuitDeclined), {0, 1, 2, 0, 4, 5, 6}, false},
    {"ClearSeenContinue", clears(kScreenContinue), {0, 1, 2, 3, 4, 0, 6}, false},
    {"ClearSeenCancel", clears(kScreenCancelling), {0, 1, 2, 3, 4, 5, 6}, false},
};

// Puts the answer in `state` the way the run would reach it.
void reachScreenState(UserAnswer& answer, int32_t state) {
  if (state == kScreenCancelling)
    answer.cancel();
  else
    ASSERT_TRUE(answer.setScreenState(state));
}

class ScreenWriterTest : public ::testing::TestWithParam<std::tuple<ScreenWriter, size_t>> {};

TEST_P(ScreenWriterTest, KeepsACancelAndOtherwiseWrites) {
  const auto& [writer, column] = GetParam();
  UserAnswer answer;
  reachScreenState(answer, kScreenStates[column]);
  const bool written = writer.write(answer);
  EXPECT_EQ(answer.screenState(), writer.after[column]);
  EXPECT_EQ(answer.isCancelling(), writer.after[column] == kScreenCancelling);
  EXPECT_EQ(written, !(writer.refusedByCancel && kScreenStates[column] == kScreenCancelling));
}

INSTANTIATE_TEST_SUITE_P(EveryWriterFromEveryState, ScreenWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kScreenWriters),
                                            ::testing::Range<size_t>(0, kScreenStates.size())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_From" +
                                  std::to_string(kScreenStates[std::get<1>(info.param)]);
                         });

// The pending actions a writer may meet, in the order of the expectation columns below.
constexpr std::array<int32_t, 8> kActions = {
    kActionNone,         kActionQuitRequested, kActionCredentialsSubmitted, kActionProxyDialogCancelled,
    kActionSecondButton, kActionQuitConfirmed, kActionQuitDeclined,         kActionAwaitingAnswer};

// One writer of the pending action: what it returns and what it leaves, from each of kActions.
struct ActionWriter {
  const char* name;
  std::function<int32_t(UserAnswer&)> write;  // a bool result as 0/1, or the action taken
  std::array<int32_t, 8> result;
  std::array<int32_t, 8> after;
};

std::function<int32_t(UserAnswer&)> windowWrites(int32_t action) {
  return [action](UserAnswer& a) { return a.setPendingAction(action) ? 1 : 0; };
}

int32_t awaits(UserAnswer& a) { return a.awaitAction() ? 1 : 0; }
int32_t takes(UserAnswer& a) { return a.takePendingAction(); }

// clang-format off
const ActionWriter kActionWriters[] = {
    {"WindowQuits", windowWrites(kActionQuitRequested), {1, 1, 1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 1, 5, 1, 1}},
    {"WindowSubmits", windowWrites(kActionCredentialsSubmitted), {1, 1, 1, 1, 1, 0, 1, 1}, {2, 2, 2, 2, 2, 5, 2, 2}},
    {"WindowCancelsDialog", windowWrites(kActionProxyDialogCancelled), {1, 1, 1, 1, 1, 0, 1, 1}, {3, 3, 3, 3, 3, 5, 3, 3}},
    {"WindowRetries", windowWrites(kActionSecondButton), {1, 1, 1, 1, 1, 0, 1, 1}, {4, 4, 4, 4, 4, 5, 4, 4}},
    {"QuitConfirmed", windowWrites(kActionQuitConfirmed), {1, 1, 1, 1, 1, 1, 1, 1}, {5, 5, 5, 5, 5, 5, 5, 5}},
    {"WindowDeclinesQuit", windowWrites(kActionQuitDeclined), {1, 1, 1, 1, 1, 0, 1, 1}, {6, 6, 6, 6, 6, 5, 6, 6}},
    {"WorkflowAwaits", awaits, {1, 1, 1, 1, 1, 0, 1, 1}, {9, 9, 9, 9, 9, 5, 9, 9}},
    {"WorkerTakes", takes, {0, 1, 2, 3, 4, 5, 6, 9}, {0, 0, 0, 0, 0, 0, 0, 9}},
};
// clang-format on

class ActionWriterTest : public ::testing::TestWithParam<std::tuple<ActionWriter, size_t>> {};

TEST_P(ActionWriterTest, KeepsAConfirmedQuitAndTheWaitUntilAnswered) {
  const auto& [writer, column] = GetParam();
  UserAnswer answer;
  ASSERT_TRUE(answer.setPendingAction(kActions[column]));
  EXPECT_EQ(writer.write(answer), writer.result[column]);
  EXPECT_EQ(answer.pendingAction(), writer.after[column]);
}

INSTANTIATE_TEST_SUITE_P(EveryWriterFromEveryAction, ActionWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kActionWriters),
                                            ::testing::Range<size_t>(0, kActions.size())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_From" +
                                  std::to_string(kActions[std::get<1>(info.param)]);
                         });

TEST(UserAnswerTest, StartsWithNoAnswerAndNothingPending) {
  UserAnswer answer;
  EXPECT_EQ(answer.screenState(), kScreenNone);
  EXPECT_EQ(answer.pendingAction(), kActionNone);
  EXPECT_FALSE(answer.isCancelling());
}

// Writers of every kind hammer the screen state while one thread cancels: once an observer has
// seen the cancel, it never sees anything else, and the cancel is what is left.
TEST(UserAnswerRaceTest, ACancelIsNeverOverwrittenByRacingWriters) {
  UserAnswer answer;
  std::atomic<bool> stop{false};
  std::atomic<bool> cancelled{false};
  std::vector<std::thread> writers;
  for (int32_t state : {kScreenNone, kScreenDownloading, kScreenAwaitingAnswer, kScreenQuitDeclined,
                        kScreenContinue, kScreenDownloadEnded}) {
    writers.emplace_back([&answer, &stop, state] {
      while (!stop.load()) {
        answer.setScreenState(state);
        answer.clearScreenState(state);
      }
    });
  }
  std::atomic<int> changesAfterCancel{0};
  std::thread observer([&] {
    bool seenCancel = false;
    while (!stop.load()) {
      const int32_t state = answer.screenState();
      if (seenCancel && state != kScreenCancelling) changesAfterCancel.fetch_add(1);
      seenCancel = seenCancel || state == kScreenCancelling;
    }
  });
  std::thread canceller([&] {
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    answer.cancel();
    cancelled = true;
  });
  canceller.join();
  for (int i = 0; i < 20000; ++i) std::this_thread::yield();
  stop = true;
  for (std::thread& writer : writers) writer.join();
  observer.join();
  EXPECT_TRUE(cancelled.load());
  EXPECT_EQ(answer.screenState(), kScreenCancelling);
  EXPECT_EQ(changesAfterCancel.load(), 0);
}

// The window's clicks and the workflow's wait race a quit signal's confirmed quit: it stays pending
// until the worker takes it, and the worker takes it exactly once.
TEST(UserAnswerRaceTest, AConfirmedQuitReachesTheWorkerDespiteRacingWriters) {
  UserAnswer answer;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int32_t action : {kActionQuitRequested, kActionCredentialsSubmitted, kActionSecondButton,
                         kActionQuitDeclined, kActionAwaitingAnswer}) {
    writers.emplace_back([&answer, &stop, action] {
      while (!stop.load()) answer.setPendingAction(action);
    });
  }
  std::atomic<int> quitsTaken{0};
  std::atomic<bool> quitPlaced{false};
  std::thread worker([&] {
    while (quitsTaken.load() == 0) {
      if (answer.takePendingAction() == kActionQuitConfirmed) quitsTaken.fetch_add(1);
    }
    // Nothing else places a confirmed quit: a second one taken would be a duplicate.
    for (int i = 0; i < 20000; ++i) {
      if (answer.takePendingAction() == kActionQuitConfirmed) quitsTaken.fetch_add(1);
    }
  });
  std::thread signal([&] {
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    answer.setPendingAction(kActionQuitConfirmed);
    quitPlaced = true;
  });
  signal.join();
  worker.join();
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_TRUE(quitPlaced.load());
  EXPECT_EQ(quitsTaken.load(), 1);
}

}  // namespace
