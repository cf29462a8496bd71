/*
 * Routes jobs by type to the downloading or the serialization JobQueue and forwards pushes, pops,
 * waits and wake-ups to it; each queue locks itself, so the container keeps no lock of its own.
 */
#include "download_engine/job_pool_container.h"

#include "download_engine/engine_logger.h"

namespace gde {

// Types 0 and 1 map to their queues; any other type gives null, which the callers turn into a
// quiet no-op.
JobQueue* JobPoolContainer::queue(int type) {
  if (type == kDownloading) return &downloading_;
  if (type == kSerialization) return &serialization_;
  return nullptr;
}

bool JobPoolContainer::enqueueJob(std::unique_ptr<BaseJob> job, int type) {
  if (!job) {
    getGDELogger()->info("JobPoolContainer::enqueueJob : invalid parameters. ");
    return false;
  }
  // For an unknown type the job is not queued but destroyed with `job`, and the call still returns
  // true.
  if (JobQueue* q = queue(type)) q->pushBack(std::move(job));
  return true;
}

bool JobPoolContainer::enqueueJobAtFront(std::unique_ptr<BaseJob> job, int type) {
  if (!job) {
    getGDELogger()->info("JobPoolContainer::enqueueJobAtFront : invalid parameters. ");
    return false;
  }
  if (JobQueue* q = queue(type)) q->pushFront(std::move(job));
  return true;
}

bool JobPoolContainer::popNextJob(std::unique_ptr<BaseJob>* job, int type) {
  if (!job) {
    getGDELogger()->info("JobPoolContainer::popNextJob : invalid parameters. ");
    return false;
  }
  JobQueue* q = queue(type);
  // Unknown type: true, with *job left as it was.
  if (!q) return true;
  *job = q->pop();
  return *job != nullptr;
}

std::unique_ptr<BaseJob> JobPoolContainer::popNextJobWait(int type, std::chrono::milliseconds wait,
                                                          const std::function<bool()>& keepWaiting) {
  JobQueue* q = queue(type);
  return q ? q->popWait(wait, keepWaiting) : nullptr;
}

uint32_t JobPoolContainer::getJobCount(int type) {
  return static_cast<uint32_t>(type == kDownloading ? downloading_.size() : serialization_.size());
}

void JobPoolContainer::drain() {
  while (downloading_.pop()) {
  }
  while (serialization_.pop()) {
  }
}

void JobPoolContainer::wakeAll() {
  downloading_.wakeAll();
  serialization_.wakeAll();
}

}  // namespace gde
