#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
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

// The shared state of one file download, reached by every job and the monitor: preference, queues,
// segment pool, output files, metadata file, error policy, job errors, observers, last error, progress
// and per-thread activity. It also prepares a download (size probe with retries, file-part check, fresh
// start or resume). Every field shared between threads is atomic or guarded by the mutex named beside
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

  std::atomic<uint64_t> remoteFileSize{0};
  std::atomic<uint64_t> startAddress{0};
  std::atomic<uint64_t> bytesToDownload{0};
  std::atomic<bool> sizeKnown{false};
  std::atomic<bool> clientSingleStream{false};
  std::atomic<uint32_t> pendingSegments{0};
  std::atomic<uint64_t> progressBytes{0};
  std::atomic<int32_t> progressState{DLE_PROGRESS_IDLE};
  std::atomic<uint64_t> receivedBytes{0};
  std::atomic<bool> outputFolderCreated{false};
  std::atomic<bool> outputFileCreated{true};

 private:
  bool writeFreshMetaFile(const DownloadPreference& pref);
  bool checkResume(const DownloadPreference& pref);

  std::atomic<bool> initialised_{false};
  std::atomic<bool> holdRetries_{false};  // the monitor decided to pause or end the download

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

  HttpSession session_;
  FileHandler fileHandler_;
  SegmentBufferPool pool_;
  ThreadActivity activity_[kMaxThreadCount];
};

}  // namespace gde
