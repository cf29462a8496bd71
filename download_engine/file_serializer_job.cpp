/*
 * A job that persists one chunk of a segment buffer. initialize stores where the bytes sit and
 * where they go, and execute writes them through the shared file handler and then updates the
 * segment's bookkeeping. On the last chunk, the client's answer to the validation event decides
 * the outcome: either the segment counts as done and returns to the pool, or its progress is
 * zeroed and it is queued for download again.
 */
#include "download_engine/file_serializer_job.h"

#include "download_engine/download_global_data.h"
#include "download_engine/engine_logger.h"
#include "download_engine/segment.h"

namespace gde {

bool FileSerializerJob::initialize(DownloadGlobalData* globalData, Segment* segment, uint64_t filePosition,
                                   uint32_t length, uint32_t bufferOffset, bool lastChunk) {
  // Both pointers are required; on rejection initialised_ stays false, so execute returns kFailed.
  if (!globalData || !segment) {
    getGDELogger()->error(nullptr, "DownloadJob::initialize : invalid parameters");
    return false;
  }
  globalData_ = globalData;
  segment_ = segment;
  filePosition_ = filePosition;
  length_ = length;
  bufferOffset_ = bufferOffset;
  lastChunk_ = lastChunk;
  initialised_ = true;
  return true;
}

int32_t FileSerializerJob::execute(int32_t) {
  if (!initialised_) return kFailed;
  state_ = kRunning;
  Segment* seg = segment_;
  // On a failed write outstandingChunks is left unchanged, and the recorded job error carries the
  // segment number.
  if (!globalData_->fileHandler().write(filePosition_, seg->buffer() + bufferOffset_, length_)) {
    globalData_->fileHandler().getLastError(&error_);
    error_.segment = seg->number();
    globalData_->addJobError(error_);
    getGDELogger()->error(nullptr, "the fileS job (%u) failed to execute ", number_);
    return kFailed;
  }
  // Chunks of a segment are written in order; the prefix grows only over bytes that are on disk.
  uint32_t prefix = seg->writtenPrefix.load();
  // Example: with prefix 8192, a chunk of 4096 bytes at offset 8192 moves it to 12288. A chunk at
  // 16384 would leave a gap, and a chunk wholly below 8192 changes nothing.
  if (bufferOffset_ <= prefix && bufferOffset_ + length_ > prefix) {
    prefix = bufferOffset_ + length_;
    seg->writtenPrefix = prefix;
  }
  DownloadPreference pref = globalData_->preference();
  bool keepMeta = pref.resumeMetadata && !pref.singleStreamMode;
  if (keepMeta) globalData_->recordSegmentBytes(seg->number(), prefix);
  if (lastChunk_) {
    DLESegmentData data{seg->length(), seg->number(), seg->buffer()};
    int32_t answer = globalData_->notify(DLE_EVENT_VALIDATE_SEGMENT_WRITE, &data, sizeof data);
    if (answer != 0) {
      globalData_->addJobError(DownloadError{kErrValidation, 417, "", 0, seg->number()});
      getGDELogger()->error(nullptr, "failed to validate the segment (%u)", seg->number());
      // Rejected: the prefix and its metadata go back to 0, the buffer is released and the whole
      // segment is queued for download again.
      seg->writtenPrefix = 0;
      if (keepMeta) globalData_->recordSegmentBytes(seg->number(), 0);
      seg->release();
      seg->outstandingChunks.fetch_sub(1);
      if (!globalData_->createAndAddDownloadingJob(seg, seg->number(), 0, true)) {
        getGDELogger()->error(nullptr, "failed to create a new downloading job. Fatal Error");
      }
    } else {
      globalData_->progressBytes += seg->length();
      // The number is read before the segment goes back to the pool.
      uint32_t number = seg->number();
      seg->outstandingChunks.fetch_sub(1);
      globalData_->segmentPool().freeSegmentInPool(number);
      globalData_->finishSegment();
    }
  } else {
    seg->outstandingChunks.fetch_sub(1);
  }
  state_ = kFinished;
  return kDone;
}

}  // namespace gde
