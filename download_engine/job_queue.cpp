/*
 * Implements the locked job deque: pushes notify one waiter after dropping the lock, pops take the
 * head under the lock, and popWait sleeps on the condition variable until a job arrives, time runs
 * out or keepWaiting turns false.
 */
#include "download_engine/job_queue.h"

#include <mutex>

namespace gde {

void JobQueue::pushBack(std::unique_ptr<BaseJob> job) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void JobQueue::pushFront(std::unique_ptr<BaseJob> job) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    jobs_.push_front(std::move(job));
  }
  ready_.notify_one();
}

std::unique_ptr<BaseJob> JobQueue::pop() {
  std::lock_guard<Mutex> lock(mutex_);
  if (jobs_.empty()) return nullptr;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

std::unique_ptr<BaseJob> JobQueue::popWait(std::chrono::milliseconds wait,
                                           const std::function<bool()>& keepWaiting) {
  std::unique_lock<Mutex> lock(mutex_);
  // The predicate, and so keepWaiting, runs under mutex_ after each wakeup, spurious ones
  // included; when it still fails at the timeout, the empty check below decides the result.
  ready_.wait_for(lock, wait, [&] { return !jobs_.empty() || !keepWaiting(); });
  if (jobs_.empty()) return nullptr;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobQueue::wakeAll() {
  // Taken so that a waiter between its check and its wait cannot miss the call.
  { std::lock_guard<Mutex> lock(mutex_); }
  ready_.notify_all();
}

size_t JobQueue::size() {
  std::lock_guard<Mutex> lock(mutex_);
  return jobs_.size();
}

}  // namespace gde
