/*
 * Tests ThreadHandle by running recordCall on a shared Work object and checking what the thread
 * wrote: the call count, whether it saw the argument, and its own thread id. The failure cases
 * check that a join with nothing held returns false and leaves the error output as it was.
 */
#include "foundation/threads/thread_handle.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qubo {
namespace {

struct Work {
  std::atomic<int> calls{0};
  std::atomic<bool> sawArgument{false};
  // A plain field; the join makes the thread's write visible to the test's read.
  pthread_t self{};  // written by the thread, read after the join
};

void* recordCall(void* argument) {
  auto* work = static_cast<Work*>(argument);
  work->self = ::pthread_self();
  work->sawArgument = true;
  work->calls.fetch_add(1);
  return nullptr;
}

TEST(ThreadHandleTest, RunsTheFunctionWithItsArgumentAndJoins) {
  Work work;
  ThreadHandle handle;
  pthread_t reported{};
  ASSERT_TRUE(handle.create(recordCall, &work, &reported));
  int error = -1;
  ASSERT_TRUE(handle.join(&error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(work.calls.load(), 1);
  EXPECT_TRUE(work.sawArgument.load());
  // The id that create passes out must match what the thread sees as pthread_self.
  EXPECT_TRUE(::pthread_equal(reported, work.self));
}

TEST(ThreadHandleTest, NullFunctionStartsNothing) {
  ThreadHandle handle;
  pthread_t reported{};
  EXPECT_FALSE(handle.create(nullptr, nullptr, &reported));
  int error = 77;
  // A failed create leaves nothing held, so the join that follows fails without writing the error.
  EXPECT_FALSE(handle.join(&error));
  EXPECT_EQ(error, 77);
}

TEST(ThreadHandleTest, JoinWithoutThreadFailsAndLeavesErrorUntouched) {
  ThreadHandle handle;
  int error = 77;
  EXPECT_FALSE(handle.join(&error));
  EXPECT_EQ(error, 77);
  EXPECT_FALSE(handle.join());
}

TEST(ThreadHandleTest, SecondJoinAfterSuccessFails) {
  Work work;
  ThreadHandle handle;
  ASSERT_TRUE(handle.create(recordCall, &work));
  EXPECT_TRUE(handle.join());
  int error = 77;
  EXPECT_FALSE(handle.join(&error));
  EXPECT_EQ(error, 77);
}

TEST(ThreadHandleTest, ResetForgetsWithoutDetaching) {
  Work work;
  ThreadHandle handle;
  pthread_t thread{};
  ASSERT_TRUE(handle.create(recordCall, &work, &thread));
  handle.reset();
  // After reset the handle holds nothing, yet the thread was not detached.
  EXPECT_FALSE(handle.join());
  // Still joinable: the owner that kept the id can join it.
  EXPECT_EQ(::pthread_join(thread, nullptr), 0);
  EXPECT_EQ(work.calls.load(), 1);
}

TEST(ThreadHandleTest, HandleCanBeReusedAfterJoin) {
  Work work;
  ThreadHandle handle;
  // Each round joins before the next create, as the handle requires.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(handle.create(recordCall, &work));
    ASSERT_TRUE(handle.join());
  }
  EXPECT_EQ(work.calls.load(), 3);
}

}  // namespace
}  // namespace qubo
