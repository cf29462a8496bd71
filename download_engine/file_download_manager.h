#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "download_engine/dle_types.h"
#include "download_engine/download_global_data.h"
#include "download_engine/mutex.h"
#include "download_engine/worker_thread.h"
#include "download_engine/worker_thread_pool.h"

namespace gde {

class ThreadProbe;

// Controls the download of one file: turns the byte range into segments (one job each), starts the
// downloader threads, the serializer thread and the monitor thread, and from the monitor (rounds of at
// most 10 ms, ended early by the last segment written, a resume or a stop) reports progress, applies the
// error policy, cancels hung connections, adapts the thread count and finishes by renaming the partial file.
// Job errors still waiting when the last segment is written are judged before that, so an error the policy
// pauses or ends on is never passed over by a fast finish.
//
// Client calls take the manager lock. The monitor never blocks on that lock: when it must pause it
// tries the lock and gives up once the client is stopping, so stop() can always join it. stop() joins
// every thread it started. States: 3 idle/stopped, 4 running, 0 pause requested, 1 paused, 2 closing,
// 5 completed, 6 rename failed, 7 fatal error; resume() in 6 and 7 is refused with 10.
class FileDownloadManager {
 public:
  enum State : int32_t {
    kPauseRequested = 0,
    kPaused = 1,
    kClosing = 2,
    kIdle = 3,
    kRunning = 4,
    kCompleted = 5,
    kRenameFailed = 6,
    kFatal = 7
  };

  FileDownloadManager();
  ~FileDownloadManager();
  FileDownloadManager(const FileDownloadManager&) = delete;
  FileDownloadManager& operator=(const FileDownloadManager&) = delete;

  int32_t init(const DLEInputStruct& input);
  int32_t runThisThread();
  int32_t pause();
  int32_t resume();
  int32_t stop();
  int32_t setPreference(const DLEPrefStruct& preference);
  int32_t getFileSize(uint64_t* size, uint8_t* segmented);
  int32_t getLastError(DLEStatusStruct* status);
  int32_t addDLEIntercept(int32_t eventType, IDleIntercept* observer);

  int32_t state() const { return state_.load(); }
  DownloadGlobalData& globalData() { return data_; }

 private:
  int32_t createSingleStreamSegment();
  int32_t createSegments();
  int32_t createJobs();
  void monitorDownloadThreadProc();
  void reportThreadStatus();
  void sendProgress();
  int32_t handleDownloadErrors();
  void completeUnlessErrorsStop();
  void detectHungConnections();
  void adjustThreadCount(ThreadProbe& probe);
  void completeDownload();
  int32_t closeLocked();
  int32_t stopLocked();
  int32_t pauseLocked();
  bool pauseFromMonitor();
  void joinMonitor();

  std::thread monitor_;  // started and joined under mutex_ by client calls
  std::atomic<bool> initialised_{false};
  Mutex mutex_;
  std::atomic<int32_t> deadConnections_{0};
  uint32_t probeRounds_ = 0;  // monitor thread only
  DownloadGlobalData data_;
  WorkerThreadPool pool_{&data_};
  std::unique_ptr<WorkerThread> serializer_;          // changed under mutex_ while the monitor is not running
  std::chrono::steady_clock::time_point startClock_;  // set before the monitor starts
  std::atomic<int32_t> state_{kIdle};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace gde
