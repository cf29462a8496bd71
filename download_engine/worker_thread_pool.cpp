/*
 * Keeps the downloader threads of one download in a map keyed by thread number and switches them
 * on and off under one mutex. createThreads replaces any earlier set with `count` idle threads
 * bound to the downloading queue. activateNextThread and deactivateThread move one thread at a
 * time and keep activeCount_ in step with the active flags. pauseAll and resumeActive act without
 * touching the flags, and closeAll stops, joins and forgets every thread.
 */
#include "download_engine/worker_thread_pool.h"

#include <chrono>
#include <mutex>

#include "download_engine/engine_logger.h"

namespace gde {

// Any earlier set is closed first, so a second call replaces the threads rather than adding to
// them. If one fails to start, the ones made so far are closed; created_ is still false then, but
// closeAllLocked proceeds because the map is not empty.
bool WorkerThreadPool::createThreads(uint32_t count) {
  std::lock_guard<Mutex> lock(mutex_);
  closeAllLocked();
  for (uint32_t i = 0; i < count; ++i) {
    auto thread = std::make_unique<WorkerThread>();
    thread->init(JobPoolContainer::kDownloading, jobs_);
    if (!thread->run()) {
      getGDELogger()->error(nullptr, "Failed to create a new worker thead .");
      closeAllLocked();
      return false;
    }
    // Numbers run from 0 to count-1, so the map's key order is the order used for activation and
    // deactivation.
    thread->setThreadNumber(static_cast<int32_t>(i));
    threads_[static_cast<int32_t>(i)] = Entry{std::move(thread), false};
  }
  created_ = true;
  return true;
}

void WorkerThreadPool::activateAll() {
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& [number, entry] : threads_) {
    entry.thread->resume();
    entry.active = true;
  }
  // Set from the map's size rather than incremented, so calling this twice does not count a thread
  // twice.
  activeCount_ = static_cast<uint32_t>(threads_.size());
  getGDELogger()->info("thread count is %zu and active thread count is %u", threads_.size(),
                       activeCount_.load());
}

// The map iterates by ascending number: with threads 0 to 3 and 0 and 1 active, thread 2 is
// resumed and the count goes from 2 to 3. Nothing happens when every thread is already active.
void WorkerThreadPool::activateNextThread() {
  getGDELogger()->info("inside activate next thread api");
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& [number, entry] : threads_) {
    if (entry.active) continue;
    getGDELogger()->info("activating a thread - %d", number);
    entry.thread->resume();
    entry.active = true;
    ++activeCount_;
    return;
  }
}

void WorkerThreadPool::deactivateThread() {
  std::lock_guard<Mutex> lock(mutex_);
  // Reverse iteration picks the highest active number: with 0 and 1 active, thread 1 is paused and
  // the count drops to 1. Nothing happens when none is active.
  for (auto it = threads_.rbegin(); it != threads_.rend(); ++it) {
    if (!it->second.active) continue;
    getGDELogger()->info("deactivating a thread - %d", it->first);
    it->second.thread->pause();
    it->second.active = false;
    --activeCount_;
    return;
  }
}

// Brings back the threads still flagged active after pauseAll, which pauses without clearing the
// flags.
void WorkerThreadPool::resumeActive() {
  std::lock_guard<Mutex> lock(mutex_);
  for (auto& [number, entry] : threads_) {
    if (entry.active) entry.thread->resume();
  }
}

void WorkerThreadPool::pauseAll() {
  std::lock_guard<Mutex> lock(mutex_);
  if (!created_) return;
  // Every pause is requested before any wait, so the threads settle together rather than one after
  // another.
  for (auto& [number, entry] : threads_) entry.thread->pause();
  // Each wait ends as the thread settles, and after 10 ms at the latest.
  for (auto& [number, entry] : threads_) {
    while (!entry.thread->waitUntilSettled(std::chrono::milliseconds(10))) continue;
  }
}

void WorkerThreadPool::cancelJobOfThread(int32_t number) {
  std::lock_guard<Mutex> lock(mutex_);
  auto it = threads_.find(number);
  if (it != threads_.end()) it->second.thread->cancelJob();
}

void WorkerThreadPool::closeAll() {
  std::lock_guard<Mutex> lock(mutex_);
  closeAllLocked();
}

// Caller holds mutex_. Every thread is asked to stop before any is joined, and the map is cleared
// only after the joins.
void WorkerThreadPool::closeAllLocked() {
  if (!created_ && threads_.empty()) return;
  for (auto& [number, entry] : threads_) entry.thread->stop();
  for (auto& [number, entry] : threads_) entry.thread->close();
  threads_.clear();
  activeCount_ = 0;
  created_ = false;
}

uint32_t WorkerThreadPool::threadCount() {
  std::lock_guard<Mutex> lock(mutex_);
  return static_cast<uint32_t>(threads_.size());
}

std::vector<int32_t> WorkerThreadPool::threadStates() {
  std::lock_guard<Mutex> lock(mutex_);
  std::vector<int32_t> states;
  for (auto& [number, entry] : threads_) states.push_back(entry.thread->state());
  return states;
}

}  // namespace gde
