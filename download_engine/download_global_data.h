#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "download_engine/dle_types.h"
#include "download_engine/download_error.h"
#include "download_engine/download_error_policy.h"
#include "download_engine/download_preference.h"
#include "download_engine/engine_constants.h"
#include "download_engine/file_handler.h"
#include "download_engine/http_session.h"
#include "download_engine/idle_intercept.h"
#include "download_engine/job_pool_container.h"
#include "download_engine/mutex.h"
#include "download_engine/ptvd_file_manager.h"
#include "download_engine/segment_buffer_pool.h"
#include "foundation/threads/qubo_event.h"

namespace gde {

class Segment;

// Seconds of a monotonic clock: the time base of thread activity and hang detection.
inline int64_t monotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Activity of one downloader thread, written by that thread and read by the monitor. Times are seconds
// of a monotonic clock; lastDataTime 0 = nothing received yet.
struct ThreadActivity {
  std::atomic<int64_t> startTime{0};
  std::atomic<int64_t> lastDataTime{0};
  std::atomic<int64_t> endTime{0};
  std::atomic<bool> active{false};
  std::atomic<uint64_t> bytesReceived{0};
};

// The shared state of one file download (one per FileDownloadManager, not process-wide despite its
// name), reached by every job and the monitor: preference, queues, segment pool, output files, metadata
// file, error policy, job errors, observers, last error, progress and per-thread activity. It also
// prepares a download (size probe with retries, file-part check, fresh start or resume).
//
// The threads that touch it: the runner (whichever client thread calls the manager's init, start,
// pause, resume or stop, one at a time under the manager's lock), the monitor, the downloader threads
// (download jobs), the serializer thread (serialization jobs) and any client thread asking for the
// size, the progress or the last error. Each group of fields below says who writes it and what guards
// it; observers are called after the observer list was copied, outside every lock.
class DownloadGlobalData : public JobPoolContainer {
 public:
  DownloadGlobalData();
  ~DownloadGlobalData() override;

  bool init(const DLEInputStruct& input);
  bool initializeFileDownload();
  bool getRemoteFileSizeWithRetry();
  bool validateFilePartPreference();
  bool isInitialised() const { return initialised_.load(); }

  bool addDLEIntercept(int32_t eventType, IDleIntercept* observer);
  int32_t notify(int32_t eventType, const void* data, int32_t length);

  bool createAndAddDownloadingJob(Segment* segment, uint32_t number, uint32_t bytesAlreadyReceived,
                                  bool atFront);
  bool createAndAddSerializationJob(Segment* segment, uint32_t number, uint32_t bufferOffset, uint32_t length,
                                    uint64_t filePosition, bool lastChunk);

  void addJobError(const DownloadError& error);
  // Classifies the errors of the lowest type present; 7 when there are none.
  int32_t processJobErrors(DLEStatusStruct* status, int32_t* type);
  void removeJobErrors(int32_t type);
  bool hasJobErrors();
  // Classifies one error with the shared policy (under the job-error lock).
  int32_t classifyError(const DownloadError& error, DLEStatusStruct* status);
  // True while the download is about to pause or end on errors already raised: the waiting errors would
  // make the policy pause or end it, or the monitor has decided so and not yet carried it out. Jobs send
  // nothing meanwhile. Held until releaseHeldRetries() (a resume, a new start).
  bool retriesOnHold();
  void releaseHeldRetries() { holdRetries_ = false; }

  void setLastError(int32_t code, const std::string& message, int32_t extendedCode, uint32_t retryable,
                    int32_t action = 0);
  void setLastErrorStatus(const DLEStatusStruct& status);
  DLEStatusStruct lastError();
  void mapFileSystemErrorToLastError(int err, const std::string& path);

  void cleanupDownloadOutput();
  bool renameDownloadedFile(const std::string& name = "");
  // Asks the server for the ETag again; false when the request failed.
  bool fetchETAGValueFromServer(std::string* etag);

  void threadActivityBegin(int32_t thread);
  void threadActivityData(int32_t thread);
  void threadActivityEnd(int32_t thread);
  void addSegmentBytes(int32_t thread, uint64_t count);
  // After a pause or an error, a single stream's progress starts again from 0.
  void resetSingleStreamProgress();
  ThreadActivity& activity(int32_t thread) { return activity_[thread % kMaxThreadCount]; }

  // Writes a segment's written prefix into the metadata file (when the download keeps one).
  void recordSegmentBytes(uint32_t index, uint32_t count);
  bool resetMetaFile();
  bool deleteMetaFile();
  bool readMetaSlot(uint32_t index, uint32_t* count);
  void syncOutput();

  bool close();

  DownloadPreference preference();
  void mergePreference(const DLEPrefStruct& preference);
  void setThreadCount(uint32_t count);
  // The download starts from nothing (a resume plan gave way to a fresh one).
  void setFreshStart();
  HttpSession* session() { return &session_; }
  FileHandler& fileHandler() { return fileHandler_; }
  SegmentBufferPool& segmentPool() { return pool_; }
  std::string etag();
  void setEtag(const std::string& etag);

  std::string partialPath();
  std::string metaPath();
  std::string targetPath();

  DLEProgressData progress() const { return DLEProgressData{progressBytes.load(), 0, progressState.load()}; }

  // One segment fewer to finish; the last one wakes the monitor.
  void finishSegment() {
    if (pendingSegments.fetch_sub(1) == 1) wakeMonitor();
  }
  // Ends the monitor's current wait (or its next one, when it is not waiting): the state changed.
  void wakeMonitor() { qubo::SetEvnt(monitorWake_.get()); }
  // The monitor's wait between two rounds: at most `longest`, less when woken.
  void waitForMonitorWake(std::chrono::milliseconds longest) {
    qubo::WaitforEvent(monitorWake_.get(), longest.count());
  }

  // What the download fetches and where: written by the runner while it prepares the download (init,
  // initializeFileDownload), before the monitor and the jobs start; read by every thread afterwards, and
  // by a client thread asking for the size at any time. Atomics, no lock: each is read on its own.
  std::atomic<uint64_t> remoteFileSize{0};  // 0 = unknown (single stream)
  std::atomic<uint64_t> startAddress{0};
  std::atomic<uint64_t> bytesToDownload{0};
  std::atomic<bool> clientSingleStream{false};   // the client asked for one stream
  std::atomic<bool> outputFolderCreated{false};  // made by this download, so removed on clean-up
  std::atomic<bool> outputFileCreated{true};

  // Counters of the running download. Atomics, no lock: no invariant ties one to another.
  // pendingSegments: segments not yet on disk; set by the runner when it plans the jobs, then changed
  // by the downloaders (a single open-ended stream counts the segments it cuts) and by the serializer
  // (one less per segment written and validated); the monitor reads it to see the end.
  std::atomic<uint32_t> pendingSegments{0};
  // progressBytes: bytes on disk; set by the runner (0 when prepared, the kept bytes of a resume, 0 when a
  // single stream restarts) and added to by the serializer; read for progress by the monitor and clients.
  std::atomic<uint64_t> progressBytes{0};
  // receivedBytes: bytes from the network, added to by the downloaders; read by the monitor's probe.
  std::atomic<uint64_t> receivedBytes{0};

  // What progress() reports: written by the runner (start, pause, resume, stop) and by the monitor
  // (pause on errors, completion, fatal error, failed rename). Atomic: the state is one number.
  std::atomic<int32_t> progressState{DLE_PROGRESS_IDLE};

 private:
  bool writeFreshMetaFile(const DownloadPreference& pref);
  bool checkResume(const DownloadPreference& pref);

  std::atomic<bool> initialised_{false};  // written by the runner
  // Set by any thread, waited for by the monitor only (no lock needed).
  std::unique_ptr<qubo::QUBO_Event_t, int (*)(qubo::QUBO_Event_t*)> monitorWake_{qubo::CreateEvnt(),
                                                                                 qubo::DestroyEvent};
  std::atomic<bool> holdRetries_{false};  // the monitor decided to pause or end the download

  // Each of the following is written by whichever thread calls the method that changes it (the runner,
  // a job, the monitor or a client) and guarded by the mutex beside it.
  Mutex prefMutex_;
  DownloadPreference preference_;  // guarded by prefMutex_

  Mutex observerMutex_;
  std::map<int32_t, std::vector<IDleIntercept*>> observers_;  // guarded by observerMutex_

  Mutex jobErrorMutex_;
  DownloadErrorPolicy policy_;                               // guarded by jobErrorMutex_
  std::map<int32_t, std::vector<DownloadError>> jobErrors_;  // guarded by jobErrorMutex_

  Mutex lastErrorMutex_;
  DLEStatusStruct lastError_;  // guarded by lastErrorMutex_

  Mutex headerMutex_;
  std::map<std::string, std::string> responseHeaders_;  // guarded by headerMutex_

  Mutex ptvdMutex_;
  PTVDFileManager ptvd_;  // guarded by ptvdMutex_

  // Objects that guard themselves (see their headers): the session's entity and cookies, the output
  // file, the segment buffers. activity_[n] is written by downloader thread n and read by the monitor
  // (atomics, see ThreadActivity).
  HttpSession session_;
  FileHandler fileHandler_;
  SegmentBufferPool pool_;
  ThreadActivity activity_[kMaxThreadCount];
};

}  // namespace gde
