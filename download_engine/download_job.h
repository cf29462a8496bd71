#pragma once

#include <atomic>
#include <cstdint>

#include "download_engine/base_job.h"
#include "download_engine/download_error.h"
#include "download_engine/download_preference.h"
#include "download_engine/http_downloader.h"

namespace gde {

class DownloadGlobalData;
class Segment;

// Fetches the bytes of one segment (a range GET) into the segment's buffer and hands them on to
// serialization jobs in chunks of 256 KiB or more; at the end of the segment it has the client validate
// it (event 2) and hands on the last chunk. For an open-ended segment (single stream) it reads one
// plain GET and cuts it into segments of the segment size. A sized segment counts as finished only when
// exactly its length arrived. Runs on one downloader thread; pause/stop/terminate may come from others
// and make a waiting read return promptly.
class DownloadJob : public BaseJob {
 public:
  explicit DownloadJob(uint32_t number) : BaseJob(number) {}
  ~DownloadJob() override = default;

  bool initialize(DownloadGlobalData* globalData, Segment* segment, uint32_t bytesAlreadyReceived);
  int32_t execute(int32_t threadNumber) override;
  bool pauseJob() override;
  bool stopJob() override;
  bool terminate() override;
  bool reset() override;
  int queueType() const override { return 0; }
  // Grows with the failed attempts in a row: kRetryBackoffFirst, doubled up to kRetryBackoffMax.
  std::chrono::milliseconds retryDelay() const override;
  // No request goes out while errors already raised will pause or end the download: a rejected password
  // is not sent again, and a failing server gets no more than the error policy's count.
  bool mayStart() override;

  uint32_t received() const { return received_; }

 private:
  bool downloadAllPendingBytesForOneSegment(const DownloadPreference& pref);
  bool getNewSegment(const DownloadPreference& pref);
  bool validateSegment(Segment* segment);
  bool handOn(Segment* segment, uint32_t bufferOffset, uint32_t length, uint64_t filePosition, bool last);
  void recordConnectionError();
  // Counts a failed attempt and gives the failed result.
  int32_t failed();
  bool waitForOutstandingChunks(Segment* segment);

  int32_t threadNumber_ = 0;
  DownloadGlobalData* globalData_ = nullptr;
  // The segment of a sized job. A single-stream job lets go of it once it starts: the stream's segments
  // are pool slots it takes one after another, and the serializer frees each once written.
  Segment* segment_ = nullptr;
  bool openEnded_ = false;
  uint32_t received_ = 0;  // owned by the executing thread
  HttpDownloader http_;
  uint32_t unflushed_ = 0;
  uint32_t flushed_ = 0;
  bool finished_ = false;
  int32_t lastErrorType_ = 0;
  // Attempts that failed in a row, and whether the current one handed bytes on (which starts the count
  // again). Used by the thread that runs the job; the queue hands the job from thread to thread.
  uint32_t failuresInARow_ = 0;
  bool progressed_ = false;
};

}  // namespace gde
