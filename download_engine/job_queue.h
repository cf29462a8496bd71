#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>

#include "download_engine/base_job.h"
#include "download_engine/mutex.h"

namespace gde {

// A double-ended queue of jobs that owns them, under its own mutex. Waiters are woken when a job is
// queued.
class JobQueue {
 public:
  void pushBack(std::unique_ptr<BaseJob> job);
  void pushFront(std::unique_ptr<BaseJob> job);
  std::unique_ptr<BaseJob> pop();
  // Pops the head, waiting up to `wait` for one.
  std::unique_ptr<BaseJob> popWait(std::chrono::milliseconds wait);
  size_t size();
  void wakeAll() { ready_.notify_all(); }

 private:
  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::unique_ptr<BaseJob>> jobs_;  // guarded by mutex_
};

}  // namespace gde
