#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "download_engine/job_pool_container.h"
#include "download_engine/mutex.h"
#include "download_engine/worker_thread.h"

namespace gde {

// The downloader threads of one download (queue 0), numbered from 0. Threads start idle; the pool
// activates and deactivates them one at a time (the lowest inactive, the highest active). Every
// operation takes the pool's mutex; closeAll joins every thread. Called from the client's and the
// monitor's threads.
class WorkerThreadPool {
 public:
  explicit WorkerThreadPool(JobPoolContainer* jobs) : jobs_(jobs) {}
  ~WorkerThreadPool() { closeAll(); }

  bool createThreads(uint32_t count);
  void activateAll();
  void activateNextThread();
  void deactivateThread();
  void resumeActive();
  // Pauses every thread and returns once each is idle.
  void pauseAll();
  void cancelJobOfThread(int32_t number);
  void closeAll();
  uint32_t activeCount() const { return activeCount_.load(); }
  uint32_t threadCount();
  // State of each thread, by thread number.
  std::vector<int32_t> threadStates();

 private:
  struct Entry {
    std::unique_ptr<WorkerThread> thread;
    bool active = false;
  };
  void closeAllLocked();

  JobPoolContainer* jobs_;
  Mutex mutex_;
  bool created_ = false;              // guarded by mutex_
  std::map<int32_t, Entry> threads_;  // guarded by mutex_
  std::atomic<uint32_t> activeCount_{0};
};

}  // namespace gde
