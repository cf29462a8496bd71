#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace gde {

// The base of the engine's jobs. A job runs on one worker thread at a time (execute); other threads
// change its state through pauseJob, resumeJob, stopJob and terminate, which are safe from any thread.
// States: 1 idle, 4 running, 0 paused, 2 stopping, 3 stopped, 5 finished, 7 error (never retried).
// execute results: 0 done, 1 failed, 2 paused, 3 cancelled.
class BaseJob {
 public:
  enum State : int32_t {
    kPaused = 0,
    kIdle = 1,
    kStopping = 2,
    kStopped = 3,
    kRunning = 4,
    kFinished = 5,
    kError = 7
  };
  enum Result : int32_t { kDone = 0, kFailed = 1, kPausedResult = 2, kCancelled = 3 };

  explicit BaseJob(uint32_t number) : number_(number) {}
  virtual ~BaseJob() = default;
  BaseJob(const BaseJob&) = delete;
  BaseJob& operator=(const BaseJob&) = delete;

  virtual int32_t execute(int32_t threadNumber) = 0;
  virtual bool pauseJob();
  virtual bool resumeJob();
  virtual bool stopJob();
  virtual bool terminate() = 0;
  virtual bool reset() = 0;
  // The queue a re-queued job belongs to: 0 downloading, 1 serialization.
  virtual int queueType() const = 0;
  // How long the worker waits before it queues a failed job again (the wait ends early on a pause or stop).
  virtual std::chrono::milliseconds retryDelay() const { return std::chrono::milliseconds(0); }
  // False while the job must not run: the download is about to pause or end on errors already raised.
  virtual bool mayStart() { return true; }

  uint32_t number() const { return number_; }
  int32_t state() const { return state_.load(); }
  void setState(int32_t state) { state_.store(state); }

 protected:
  uint32_t number_;
  std::atomic<int32_t> state_{kIdle};
  std::atomic<bool> terminate_{false};
};

}  // namespace gde
