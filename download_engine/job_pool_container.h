#pragma once

#include <chrono>
#include <memory>

#include "download_engine/base_job.h"
#include "download_engine/job_queue.h"

namespace gde {

// The two job queues of a download: type 0 downloading jobs, type 1 serialization jobs. Other types
// are accepted and ignored, as callers rely on. Safe from any thread.
class JobPoolContainer {
 public:
  static constexpr int kDownloading = 0;
  static constexpr int kSerialization = 1;

  virtual ~JobPoolContainer() = default;

  bool enqueueJob(std::unique_ptr<BaseJob> job, int type);
  bool enqueueJobAtFront(std::unique_ptr<BaseJob> job, int type);
  // True without a job for an unknown type; false when the queue is empty.
  bool popNextJob(std::unique_ptr<BaseJob>* job, int type);
  // Waits up to `wait` for a job of that queue; ends early (null) once `keepWaiting` says false and
  // wakeAll() was called.
  std::unique_ptr<BaseJob> popNextJobWait(
      int type, std::chrono::milliseconds wait,
      const std::function<bool()>& keepWaiting = [] { return true; });
  // Type 0 counts the downloading queue, any other the serialization queue.
  uint32_t getJobCount(int type);
  void drain();
  void wakeAll();

 private:
  JobQueue* queue(int type);

  JobQueue downloading_;
  JobQueue serialization_;
};

}  // namespace gde
