/*
 * A process-wide queue that hands event records to one background thread, which posts them to
 * ETSManager in arrival order. getInstance creates the queue on first call under a lock, and
 * destroyInstance deletes it. The destructor asks the thread to stop and joins it after the thread
 * has drained what is queued. enqueue only pushes under mutex_ and wakes the thread. The thread
 * clears accepting_ under that same lock when it stops, so a record is either queued before the
 * stop and handled, or refused.
 */
#include "analytics/async_event_queue.h"

#include <string>

#include "analytics/ets_data.h"
#include "analytics/ets_manager.h"
#include "foundation/logging/logger.h"

namespace {

std::mutex& singletonLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<AsyncEventQueue*> instance{nullptr};

const char* guidOf(ETSData* record) {
  return record->event() != nullptr ? record->event()->eventGuid.c_str() : "";
}

}  // namespace

AsyncEventQueue* AsyncEventQueue::getInstance() {
  AsyncEventQueue* queue = instance.load();
  // Fast path without the lock once the queue exists.
  if (queue != nullptr) return queue;
  std::lock_guard<std::mutex> guard(singletonLock());
  // Checked again under the lock so two first callers create only one queue.
  if (instance.load() == nullptr) instance = new AsyncEventQueue();
  return instance.load();
}

bool AsyncEventQueue::destroyInstance() {
  if (instance.load() == nullptr) return true;
  std::lock_guard<std::mutex> guard(singletonLock());
  // Exchanged to null first, so a later getInstance creates a new queue instead of returning the
  // deleted one.
  delete instance.exchange(nullptr);
  return true;
}

AsyncEventQueue::AsyncEventQueue() {
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    thread_ = std::thread(&AsyncEventQueue::threadProc, this);
    // Set only once the thread is running; if creating it throws, accepting_ stays false.
    accepting_ = true;
  } catch (const std::system_error&) {
    // No thread: every enqueue is refused and the destructor has nothing to wait for.
  }
}

AsyncEventQueue::~AsyncEventQueue() {
  qubo::Logger* logger = logger_.load();
  if (logger != nullptr) logger->info("Waiting for the async thread to get the task completed");
  state_ = kStateStopping;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
    if (logger != nullptr) logger->debug("Cleaning up the event queue");
  }
}

bool AsyncEventQueue::setLogger(qubo::Logger* logger) {
  logger_ = logger;
  return true;
}

bool AsyncEventQueue::enqueue(ETSData* record) {
  qubo::Logger* logger = logger_.load();
  const std::string guid = guidOf(record);
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queued = accepting_;
    if (queued) queue_.push_back(record);
  }
  if (!queued) {
    if (logger != nullptr)
      logger->info("Thread is not live. So event with guid '%s' will NOT not be sent", guid.c_str());
    return false;
  }
  wake_.notify_one();
  if (logger != nullptr) logger->debug("Event with guid '%s' is added to the queue", guid.c_str());
  return true;
}

void AsyncEventQueue::threadProc() {
  while (true) {
    ETSData* record = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Wakes for a record or a stop request; records queued before the stop are still drained
      // first.
      wake_.wait(lock, [this] { return !queue_.empty() || stopRequested_; });
      if (queue_.empty()) {
        // Stop requested and nothing left: refuse from now on, under the lock that pushes.
        accepting_ = false;
        break;
      }
      record = queue_.front();
      queue_.pop_front();
    }
    qubo::Logger* logger = logger_.load();
    // Records marked as not to be sent are skipped without posting.
    if (!record->isToBeSent()) {
      if (logger != nullptr) logger->info("Event with guid '%s' has been discarded. So it won't be sent", guidOf(record));
      continue;
    }
    if (logger != nullptr) logger->info("Event with guid '%s' is being sent", guidOf(record));
    // A record counts as sent unless the manager reports that no descriptor exists.
    if (ETSManager::getInstance()->postEvent(record) != kETSNoDescriptor) record->setSent(true);
  }
  // Reached only after the stop request once the queue is empty.
  state_ = kStateFinished;
  if (qubo::Logger* logger = logger_.load()) logger->info("Async thread is completed. Now exiting from function.");
}
