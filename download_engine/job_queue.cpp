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

std::unique_ptr<BaseJob> JobQueue::popWait(std::chrono::milliseconds wait) {
  std::unique_lock<Mutex> lock(mutex_);
  if (jobs_.empty()) ready_.wait_for(lock, wait);
  if (jobs_.empty()) return nullptr;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

size_t JobQueue::size() {
  std::lock_guard<Mutex> lock(mutex_);
  return jobs_.size();
}

}  // namespace gde
