#include "download_engine/worker_thread.h"

#include <chrono>
#include <mutex>

#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"

namespace gde {

namespace {
constexpr int kForceTerminatePoll = 300;
constexpr int kGiveUpPoll = 1000;
constexpr std::chrono::milliseconds kPoll{10};
}  // namespace

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) {
    state_ = kExitRequested;
    wake_.notify_all();
    getGDELogger()->info("trying to close the thread handle (%d)", threadNumber());
    thread_.join();
  }
}

bool WorkerThread::init(int type, JobPoolContainer* pool) {
  if (!pool || type == 2) {
    getGDELogger()->info("WorkerThread::init : invalid paramters");
    initialised_ = false;
    return false;
  }
  queueType_ = type;
  pool_ = pool;
  initialised_ = true;
  return true;
}

bool WorkerThread::run() {
  if (!initialised_) {
    getGDELogger()->info("Thread is not initialized, so it cannot run");
    return false;
  }
  if (thread_.joinable()) {
    getGDELogger()->info("thread (%d) is already running. Closing it first", threadNumber());
    close();
  }
  state_ = kIdle;
  try {
    thread_ = std::thread(&WorkerThread::threadProc, this);
  } catch (const std::system_error& e) {
    getGDELogger()->error(nullptr, "failed to create a new thread. Fatal Error. %d", e.code().value());
    return false;
  }
  threadNumber_ = 0;
  return true;
}

bool WorkerThread::pause() {
  if (!initialised_ || state_ == kStopped) {
    getGDELogger()->info("thread is either stopped or not initialized");
    return false;
  }
  {
    std::lock_guard<Mutex> lock(mutex_);
    state_ = kPauseRequested;
    if (currentJob_) currentJob_->pauseJob();
  }
  wake_.notify_all();
  wakeQueueWaiters();
  return true;
}

bool WorkerThread::resume() {
  if (!initialised_ || state_ == kStopped) {
    getGDELogger()->info("thread is either stopped or not initialized");
    return false;
  }
  std::lock_guard<Mutex> lock(mutex_);
  state_ = kRunning;
  if (currentJob_) currentJob_->resumeJob();
  wake_.notify_all();
  return true;
}

bool WorkerThread::stop() {
  if (!initialised_ || state_ == kStopped) return true;
  {
    std::lock_guard<Mutex> lock(mutex_);
    state_ = kExitRequested;
    if (currentJob_) currentJob_->stopJob();
  }
  wake_.notify_all();
  wakeQueueWaiters();
  return true;
}

void WorkerThread::cancelJob() {
  std::lock_guard<Mutex> lock(mutex_);
  if (currentJob_) currentJob_->terminate();
}

bool WorkerThread::close() {
  if (!initialised_) return true;
  {
    // Under the lock: an idle thread between its look at the state and its wait still sees it.
    std::lock_guard<Mutex> lock(mutex_);
    state_ = kExitRequested;
  }
  wake_.notify_all();
  wakeQueueWaiters();
  {
    std::unique_lock<Mutex> lock(mutex_);
    if (currentJob_) {
      currentJob_->stopJob();
      for (int poll = 1; currentJob_; ++poll) {
        int32_t jobState = currentJob_->state();
        if (jobState == BaseJob::kStopped || jobState == BaseJob::kFinished) break;
        if (poll == kForceTerminatePoll) {
          getGDELogger()->info("forcing the job (%u) to terminate.", currentJob_->number());
          currentJob_->terminate();
        }
        if (poll >= kGiveUpPoll) {
          getGDELogger()->info("job (%u) is still not terminated. Closing the thread handle now",
                               currentJob_->number());
          break;
        }
        wake_.wait_for(lock, kPoll);
      }
    }
  }
  if (thread_.joinable()) {
    getGDELogger()->info("trying to close the thread handle (%d)", threadNumber());
    thread_.join();
  }
  {
    std::lock_guard<Mutex> lock(mutex_);
    state_ = kStopped;
  }
  settled_.notify_all();
  return true;
}

bool WorkerThread::waitUntilSettled(std::chrono::milliseconds longest) {
  std::unique_lock<Mutex> lock(mutex_);
  return settled_.wait_for(lock, longest, [this] {
    const int32_t state = state_.load();
    return state == kIdle || state == kStopped;
  });
}

void WorkerThread::wakeQueueWaiters() {
  // A thread waiting for a job sees its new state at once instead of after its idle wait.
  if (pool_) pool_->wakeAll();
}

void WorkerThread::waitWhileRunning(std::chrono::milliseconds wait) {
  if (wait <= std::chrono::milliseconds::zero()) return;
  // Every state change happens under mutex_ and is notified, so a pause or stop ends the wait at once.
  std::unique_lock<Mutex> lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return state_.load() != kRunning; });
}

void WorkerThread::requeue(std::unique_ptr<BaseJob> job) {
  int type = job->queueType();
  pool_->enqueueJobAtFront(std::move(job), type);
}

void WorkerThread::threadProc() {
  std::unique_ptr<BaseJob> job;
  for (;;) {
    int32_t state = state_.load();
    if (state == kExitRequested || state == kStopped) break;
    if (state == kPauseRequested) {
      {
        // Under the lock: a waitUntilSettled between its look at the state and its wait still hears it.
        std::lock_guard<Mutex> lock(mutex_);
        state_.compare_exchange_strong(state, kIdle);
      }
      settled_.notify_all();
      continue;
    }
    if (state == kIdle) {
      std::unique_lock<Mutex> lock(mutex_);
      if (state_ == kIdle) wake_.wait_for(lock, kWorkerIdleWait);
      continue;
    }
    job = pool_->popNextJobWait(queueType_, kWorkerIdleWait, [this] { return state_.load() == kRunning; });
    if (!job) continue;
    if (!job->mayStart()) {
      // Back where it was; looked at again after a while, or at once after a pause or stop.
      requeue(std::move(job));
      waitWhileRunning(kWorkerIdleWait);
      continue;
    }
    {
      std::lock_guard<Mutex> lock(mutex_);
      if (state_ != kRunning) {
        // Paused or stopped while waiting for the job: it goes back untouched.
        requeue(std::move(job));
        continue;
      }
      currentJob_ = job.get();
    }
    int32_t result = job->execute(threadNumber());
    {
      std::lock_guard<Mutex> lock(mutex_);
      currentJob_ = nullptr;
    }
    wake_.notify_all();
    switch (result) {
      case BaseJob::kDone:
        job.reset();
        break;
      case BaseJob::kFailed:
        job->reset();
        if (job->state() == BaseJob::kError) {
          getGDELogger()->info(
              "WorkerThread::ThreadProc Current job is in Error State which is not recoverable");
          job.reset();
        } else {
          // The thread keeps the job while it waits, so no other thread runs it sooner.
          waitWhileRunning(job->retryDelay());
          requeue(std::move(job));
        }
        break;
      default:
        requeue(std::move(job));
        break;
    }
  }
}

}  // namespace gde
