#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>

#include "download_engine/base_job.h"
#include "download_engine/mutex.h"

namespace gde {

// A double-ended queue of jobs that owns them, under its own mutex. Waiters are woken when a job is
// queued and by wakeAll().
class JobQueue {
 public:
  void pushBack(std::unique_ptr<BaseJob> job);
  void pushFront(std::unique_ptr<BaseJob> job);
  std::unique_ptr<BaseJob> pop();
  // Pops the head, waiting up to `wait` for one; the wait also ends (with null) once `keepWaiting`
  // says false. It is checked under the queue's mutex, so a wakeAll() after its answer changed is
  // never missed.
  std::unique_ptr<BaseJob> popWait(
      std::chrono::milliseconds wait, const std::function<bool()>& keepWaiting = [] { return true; });
  size_t size();
  void wakeAll();

 private:
  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::unique_ptr<BaseJob>> jobs_;  // guarded by mutex_
};

}  // namespace gde
