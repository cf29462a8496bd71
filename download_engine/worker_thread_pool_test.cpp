/*
 * Tests the worker thread and the pool with scripted jobs that record their executions, resets,
 * terminations and destruction in a shared JobLog. A table of execute results checks what the
 * worker does with each: a finished job is destroyed, a failed one is reset and retried, a paused
 * or cancelled one is requeued without a reset, and a failed job in its error state is deleted.
 * Other tests cover queue types in the job pool, BaseJob's state rules, the pool's activation
 * order, idle threads ignoring queued jobs, close ending a job that ignores stop, retry waits
 * ending on pause and close, and a job that may not start.
 */
#include "download_engine/worker_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "download_engine/job_pool_container.h"
#include "download_engine/worker_thread.h"

namespace gde {
namespace {

using namespace std::chrono_literals;

// What a scripted job did, shared with the test.
struct JobLog {
  std::atomic<int> executions{0};
  std::atomic<int> resets{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> terminated{0};
};

// A job whose executions return the scripted results in turn; the last one repeats.
class ScriptedJob : public BaseJob {
 public:
  ScriptedJob(JobLog* log, std::vector<int32_t> results, int queue = 0, bool errorState = false)
      : BaseJob(1), log_(log), results_(std::move(results)), queue_(queue), errorState_(errorState) {}
  ~ScriptedJob() override { ++log_->destroyed; }
  int32_t execute(int32_t) override {
    // Post-increment gives this execution's index from 0; with results {1, 1, 0} the first two
    // runs return 1 and the third and every later one return 0.
    int n = log_->executions++;
    int32_t result = results_[std::min<size_t>(n, results_.size() - 1)];
    // The job's state tells the worker what to do next: finished, its error state when errorState_
    // is set, or stopped otherwise.
    setState(result == kDone ? kFinished : (errorState_ ? kError : kStopped));
    return result;
  }
  bool terminate() override {
    ++log_->terminated;
    return true;
  }
  bool reset() override {
    ++log_->resets;
    return true;
  }
  int queueType() const override { return queue_; }

 private:
  JobLog* log_;
  std::vector<int32_t> results_;
  int queue_;
  bool errorState_;
};

// A job that runs until it is terminated, ignoring stop requests.
class StubbornJob : public BaseJob {
 public:
  explicit StubbornJob(JobLog* log) : BaseJob(2), log_(log) {}
  int32_t execute(int32_t) override {
    ++log_->executions;
    setState(kRunning);
    while (!terminate_) std::this_thread::sleep_for(1ms);
    setState(kStopped);
    return kCancelled;
  }
  bool stopJob() override { return true; }
  bool terminate() override {
    ++log_->terminated;
    terminate_ = true;
    return true;
  }
  bool reset() override { return true; }
  int queueType() const override { return 0; }

 private:
  JobLog* log_;
};

// A scripted job that asks for a wait before each retry and may start only while `allowed` is set.
class PatientJob : public ScriptedJob {
 public:
  PatientJob(JobLog* log, std::vector<int32_t> results, std::chrono::milliseconds delay,
             std::atomic<bool>* allowed)
      : ScriptedJob(log, std::move(results)), delay_(delay), allowed_(allowed) {}
  std::chrono::milliseconds retryDelay() const override { return delay_; }
  bool mayStart() override {
    ++looks;
    return allowed_->load();
  }
  // Shared by every PatientJob and every test, so a test counting it resets it first.
  static inline std::atomic<int> looks{0};

 private:
  std::chrono::milliseconds delay_;
  std::atomic<bool>* allowed_;
};

// Polls every 2 ms until the limit; one last check after the deadline still counts a condition
// that turned true at the very end.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

struct ResultCase {
  const char* name;
  std::vector<int32_t> results;
  int queue;
  bool errorState;
  // Expected executions and resets once the job has been destroyed.
  int executions;
  int resets;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class WorkerResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(WorkerResult, RequeuesOrDropsTheJob) {
  const ResultCase& c = GetParam();
  JobPoolContainer jobs;
  JobLog log;
  jobs.enqueueJob(std::make_unique<ScriptedJob>(&log, c.results, c.queue, c.errorState), c.queue);
  WorkerThread worker;
  ASSERT_TRUE(worker.init(c.queue, &jobs));
  ASSERT_TRUE(worker.run());
  ASSERT_TRUE(worker.resume());
  // Destruction happens exactly once whether the job finished or was deleted, so it marks the end
  // for every row; close() then stops the thread before the counts are read.
  ASSERT_TRUE(waitFor([&] { return log.destroyed.load() == 1; }));
  worker.close();
  EXPECT_EQ(log.executions.load(), c.executions);
  EXPECT_EQ(log.resets.load(), c.resets);
}

// FailedIsResetAndRetried traces {1, 1, 0}: two failures, each reset, then done, giving 3
// executions and 2 resets. ErrorStateIsDeletedNotRetried fails once in its error state and is
// reset once before deletion, so 1 and 1. The last row puts the job on queue 1 with a worker of
// type 1.
INSTANTIATE_TEST_SUITE_P(
    Results, WorkerResult,
    ::testing::Values(ResultCase{"DoneOnce", {0}, 0, false, 1, 0},
                      ResultCase{"FailedIsResetAndRetried", {1, 1, 0}, 0, false, 3, 2},
                      ResultCase{"PausedGoesBackWithoutReset", {2, 0}, 0, false, 2, 0},
                      ResultCase{"CancelledGoesBackWithoutReset", {3, 0}, 0, false, 2, 0},
                      ResultCase{"ErrorStateIsDeletedNotRetried", {1}, 0, true, 1, 1},
                      ResultCase{"FailedWriteIsRetriedOnTheSerializer", {1, 0}, 1, false, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A job enqueued under 1 and a pop from 2 both succeed, the pop yielding no job; the count for 2
// reads 1 and for 0 reads 0. A pop from the empty queue 0 and a null job both fail.
TEST(JobPoolContainer, UnknownTypesAreAcceptedAndIgnored) {
  JobPoolContainer jobs;
  JobLog log;
  EXPECT_TRUE(jobs.enqueueJob(std::make_unique<ScriptedJob>(&log, std::vector<int32_t>{0}), 1));
  std::unique_ptr<BaseJob> job;
  EXPECT_TRUE(jobs.popNextJob(&job, 2));
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(jobs.getJobCount(2), 1u);
  EXPECT_EQ(jobs.getJobCount(0), 0u);
  EXPECT_FALSE(jobs.popNextJob(&job, 0));
  EXPECT_FALSE(jobs.enqueueJob(nullptr, 0));
}

// A finished job refuses pause but accepts stop, which moves it to stopped; a stopping job refuses
// resume; a running job pauses.
TEST(BaseJob, StateRules) {
  JobLog log;
  ScriptedJob job(&log, {0});
  job.setState(BaseJob::kFinished);
  EXPECT_FALSE(job.pauseJob());
  EXPECT_EQ(job.state(), BaseJob::kFinished);
  EXPECT_TRUE(job.stopJob());
  EXPECT_EQ(job.state(), BaseJob::kStopped);
  job.setState(BaseJob::kStopping);
  EXPECT_FALSE(job.resumeJob());
  job.setState(BaseJob::kRunning);
  EXPECT_TRUE(job.pauseJob());
  EXPECT_EQ(job.state(), BaseJob::kPaused);
}

// Threads start idle, so the count is 0 until activation; two activations run threads 0 and 1, and
// one deactivation leaves only 0 running. pauseAll after activateAll leaves every thread idle, and
// closeAll empties the pool.
TEST(WorkerThreadPool, ActivatesLowestAndDeactivatesHighest) {
  JobPoolContainer jobs;
  WorkerThreadPool pool(&jobs);
  ASSERT_TRUE(pool.createThreads(4));
  EXPECT_EQ(pool.activeCount(), 0u);
  pool.activateNextThread();
  pool.activateNextThread();
  auto states = pool.threadStates();
  EXPECT_EQ(states[0], WorkerThread::kRunning);
  EXPECT_EQ(states[1], WorkerThread::kRunning);
  EXPECT_EQ(states[2], WorkerThread::kIdle);
  pool.deactivateThread();
  EXPECT_EQ(pool.activeCount(), 1u);
  states = pool.threadStates();
  EXPECT_EQ(states[0], WorkerThread::kRunning);
  EXPECT_NE(states[1], WorkerThread::kRunning);
  pool.activateAll();
  EXPECT_EQ(pool.activeCount(), 4u);
  pool.pauseAll();
  for (int32_t state : pool.threadStates()) EXPECT_EQ(state, WorkerThread::kIdle);
  pool.closeAll();
  EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(WorkerThreadPool, ThreadsTakeJobsOnlyWhileActive) {
  JobPoolContainer jobs;
  JobLog log;
  WorkerThreadPool pool(&jobs);
  ASSERT_TRUE(pool.createThreads(2));
  jobs.enqueueJob(std::make_unique<ScriptedJob>(&log, std::vector<int32_t>{0}), 0);
  // 150 ms with only idle threads shows that a queued job is not taken until a thread is
  // activated.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(log.executions.load(), 0);
  pool.activateNextThread();
  EXPECT_TRUE(waitFor([&] { return log.destroyed.load() == 1; }));
}

TEST(WorkerThread, CloseForcesAStubbornJobToTerminate) {
  JobPoolContainer jobs;
  JobLog log;
  jobs.enqueueJob(std::make_unique<StubbornJob>(&log), 0);
  WorkerThread worker;
  worker.init(0, &jobs);
  worker.run();
  worker.resume();
  ASSERT_TRUE(waitFor([&] { return log.executions.load() == 1; }));
  auto started = std::chrono::steady_clock::now();
  worker.close();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(log.terminated.load(), 1);
  // The job ignores stop, so close() ends within the bound only by calling terminate(), which
  // happens exactly once.
  EXPECT_LT(took, 11s);
  EXPECT_EQ(worker.state(), WorkerThread::kStopped);
}

// The wait before a failed job's retry ends as soon as the thread is paused or closed (a wait of an hour
// that did not would hold pause() and close() for that hour); the job goes back to its queue.
TEST(WorkerThread, RetryWaitEndsOnPauseAndOnClose) {
  JobPoolContainer jobs;
  JobLog log;
  std::atomic<bool> allowed{true};
  // The first two runs fail and each asks for an hour's wait, so each wait can end only through
  // pause or close.
  jobs.enqueueJob(std::make_unique<PatientJob>(&log, std::vector<int32_t>{1, 1, 0}, 1h, &allowed), 0);
  WorkerThread worker;
  ASSERT_TRUE(worker.init(0, &jobs));
  ASSERT_TRUE(worker.run());
  ASSERT_TRUE(worker.resume());
  ASSERT_TRUE(waitFor([&] { return log.executions.load() == 1; }));
  ASSERT_TRUE(worker.pause());
  ASSERT_TRUE(
      waitFor([&] { return worker.state() == WorkerThread::kIdle && jobs.getJobCount(0) == 1; }, 60s));
  EXPECT_EQ(log.executions.load(), 1);
  ASSERT_TRUE(worker.resume());
  ASSERT_TRUE(waitFor([&] { return log.executions.load() == 2; }));
  worker.close();
  EXPECT_EQ(worker.state(), WorkerThread::kStopped);
  // The second run failed too; close ended its wait and the job went back to the queue without a
  // third run.
  EXPECT_EQ(jobs.getJobCount(0), 1u);
  EXPECT_EQ(log.executions.load(), 2);
}

// A job that may not start goes back to its queue untouched until it may.
TEST(WorkerThread, JobThatMayNotStartIsNotRun) {
  JobPoolContainer jobs;
  JobLog log;
  std::atomic<bool> allowed{false};
  // Reset because the counter is shared with RetryWaitEndsOnPauseAndOnClose.
  PatientJob::looks = 0;
  jobs.enqueueJob(std::make_unique<PatientJob>(&log, std::vector<int32_t>{0}, 0ms, &allowed), 0);
  WorkerThread worker;
  ASSERT_TRUE(worker.init(0, &jobs));
  ASSERT_TRUE(worker.run());
  ASSERT_TRUE(worker.resume());
  // Three looks show the job went back and was taken again several times, without any execution or
  // reset.
  ASSERT_TRUE(waitFor([&] { return PatientJob::looks.load() >= 3; }));
  EXPECT_EQ(log.executions.load(), 0);
  EXPECT_EQ(log.resets.load(), 0);
  allowed = true;
  ASSERT_TRUE(waitFor([&] { return log.destroyed.load() == 1; }));
  EXPECT_EQ(log.executions.load(), 1);
  worker.close();
}

}  // namespace
}  // namespace gde
