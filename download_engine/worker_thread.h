#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include "download_engine/base_job.h"
#include "download_engine/job_pool_container.h"
#include "download_engine/mutex.h"

namespace gde {

// A thread that runs the jobs of one queue (0 downloading, 1 serialization). It starts idle (state 1)
// and takes jobs only while running (4). States: 1 idle, 0 pause requested, 4 running, 2 exit
// requested, 3 stopped. pause/resume/stop/cancelJob/close may be called from any thread; the mutex
// guards the current job against them. A job that failed (1) is reset, held for its retry delay and put
// back at the head of its own queue (a failed write keeps its chunk alive and retries it on the
// serializer), unless it is in its error state, when it is deleted; a paused or cancelled job (2, 3)
// goes back as it is. A job that may not start yet goes back untouched. Waits end at once on a pause,
// stop or close. close() joins the thread; the destructor joins a thread still running.
class WorkerThread {
 public:
  enum State : int32_t { kPauseRequested = 0, kIdle = 1, kExitRequested = 2, kStopped = 3, kRunning = 4 };

  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool init(int type, JobPoolContainer* pool);
  bool run();
  bool pause();
  bool resume();
  bool stop();
  void cancelJob();
  bool close();

  int32_t state() const { return state_.load(); }
  // Waits at most `longest` for the thread to be idle or stopped; true when it is.
  bool waitUntilSettled(std::chrono::milliseconds longest);
  int32_t threadNumber() const { return threadNumber_.load(); }
  void setThreadNumber(int32_t number) { threadNumber_.store(number); }

 private:
  void threadProc();
  void requeue(std::unique_ptr<BaseJob> job);
  // Waits up to `wait`, ending as soon as the thread is no longer running (pause, stop, close).
  void waitWhileRunning(std::chrono::milliseconds wait);
  void wakeQueueWaiters();

  std::atomic<bool> initialised_{false};
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any settled_;  // with mutex_: the thread became idle or stopped
  std::thread thread_;                   // started and joined by the owner's calls only
  BaseJob* currentJob_ = nullptr;        // guarded by mutex_
  int queueType_ = 0;
  JobPoolContainer* pool_ = nullptr;
  std::atomic<int32_t> state_{kIdle};
  std::atomic<int32_t> threadNumber_{0};
};

}  // namespace gde
