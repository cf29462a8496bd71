/*
 * Runs one download job on a downloader thread. execute chooses between two paths: a ranged
 * download of one sized segment, or one open-ended stream cut into pool segments. It then turns
 * the outcome (finished, paused, cancelled or failed) into the queue's result. Bytes are read into
 * the segment buffer and handed on as serialization jobs through the shared DownloadGlobalData,
 * which also collects job errors, thread activity and counters. initialize must run before
 * execute. Pause, stop and terminate may come from other threads and wake or close the HTTP
 * reader, so a blocking read returns.
 */
#include "download_engine/download_job.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "download_engine/download_error_policy.h"
#include "download_engine/download_global_data.h"
#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"
#include "download_engine/segment.h"

namespace gde {

namespace {
// Polling interval while waiting for the serializer to write chunks or earlier stream segments.
constexpr std::chrono::milliseconds kChunkWait{2};
}

bool DownloadJob::initialize(DownloadGlobalData* globalData, Segment* segment,
                             uint32_t bytesAlreadyReceived) {
  if (!globalData || !segment) {
    getGDELogger()->error(nullptr, "DownloadJob::initialize : invalid parameters");
    return false;
  }
  globalData_ = globalData;
  segment_ = segment;
  // A segment length of 0 marks an open-ended segment, which execute sends down the single-stream
  // path.
  openEnded_ = segment->length() == 0;
  // Bytes already received count as flushed, so the first new chunk starts right after them in the
  // buffer and in the file.
  received_ = flushed_ = bytesAlreadyReceived;
  unflushed_ = 0;
  terminate_ = false;
  return true;
}

bool DownloadJob::pauseJob() {
  bool ok = BaseJob::pauseJob();
  // BaseJob changes the state; the wakeup makes a read blocked in readWithRunLoop return, so the
  // read loop sees it is no longer running.
  http_.wakeup();
  return ok;
}

bool DownloadJob::stopJob() {
  bool ok = BaseJob::stopJob();
  http_.wakeup();
  return ok;
}

// A job already stopped or finished just settles at kStopped. Otherwise terminate_ and kStopping
// make execute report a cancel, and closing the connection ends any read in progress.
bool DownloadJob::terminate() {
  int32_t current = state_.load();
  if (current == kStopped || current == kFinished) {
    state_ = kStopped;
    return true;
  }
  getGDELogger()->info("forcing to terminate the download job (%u)", number_);
  terminate_ = true;
  state_ = kStopping;
  http_.close();
  return true;
}

bool DownloadJob::reset() {
  received_ = unflushed_ = flushed_ = 0;
  finished_ = false;
  // The single-stream path clears segment_ before calling this, so only a sized job's segment is
  // touched here.
  if (segment_) segment_->resetCounters();
  terminate_ = false;
  return true;
}

void DownloadJob::recordConnectionError() {
  DownloadError error;
  http_.getLastError(&error);
  error.segment = number_;
  // The type is kept so execute can tell an unrecoverable failure (kError) from one worth
  // retrying.
  lastErrorType_ = error.type;
  globalData_->addJobError(error);
}

bool DownloadJob::handOn(Segment* segment, uint32_t bufferOffset, uint32_t length, uint64_t filePosition,
                         bool last) {
  bool queued = globalData_->createAndAddSerializationJob(segment, segment->number(), bufferOffset, length,
                                                          filePosition, last);
  // progressed_ is set only when the job was queued; failed() uses it to start the failure count
  // again.
  if (queued) progressed_ = true;
  return queued;
}

int32_t DownloadJob::failed() {
  // Example: three failed attempts that handed nothing on give 3. An attempt that handed bytes on
  // and then failed gives 1.
  failuresInARow_ = progressed_ ? 1 : failuresInARow_ + 1;
  return kFailed;
}

std::chrono::milliseconds DownloadJob::retryDelay() const {
  std::chrono::milliseconds delay = kRetryBackoffFirst;
  // Example: failuresInARow_ 3 doubles twice, giving 4 × kRetryBackoffFirst, and std::min caps it
  // at kRetryBackoffMax. A count of 0 or 1 gives kRetryBackoffFirst.
  for (uint32_t i = 1; i < failuresInARow_ && delay < kRetryBackoffMax; ++i) delay *= 2;
  return std::min(delay, kRetryBackoffMax);
}

// A job without global data has no shared hold to respect and may always start.
bool DownloadJob::mayStart() { return !globalData_ || !globalData_->retriesOnHold(); }

bool DownloadJob::waitForOutstandingChunks(Segment* segment) {
  while (segment->outstandingChunks.load() > 0) {
    // Gives up as soon as the job is paused, stopped or terminated, so a pause never waits on the
    // serializer.
    if (state_ != kRunning) return false;
    std::this_thread::sleep_for(kChunkWait);
  }
  return true;
}

int32_t DownloadJob::execute(int32_t threadNumber) {
  // Per-attempt flags are reset because the queue may run the same job again, on another thread,
  // after a failure or pause.
  state_ = kRunning;
  terminate_ = false;
  finished_ = false;
  lastErrorType_ = 0;
  progressed_ = false;
  threadNumber_ = threadNumber;
  // A failed init only records the error; the request sent below then fails and ends the attempt.
  if (!http_.init(globalData_->session())) recordConnectionError();
  DownloadPreference pref = globalData_->preference();
  uint64_t start = globalData_->startAddress.load();
  bool single = openEnded_ || !segment_ || pref.singleStreamMode;

  // Once a sized segment's received bytes reach past its end offset, no request is needed: the
  // rest from flushed_ is handed on as the last chunk.
  if (!single && segment_->endOffset() != 0 && segment_->offset() + received_ > segment_->endOffset()) {
    getGDELogger()->info("segment (%u)is already downloaded. marking it complete", number_);
    state_ = kStopped;
    bool queued = false;
    if (segment_->offset() < start) {
      getGDELogger()->error(
          nullptr,
          "segment's (start Download Address) is greater than file part download preference's (start "
          "Download Address that mean data will be written at wrong location.");
      getGDELogger()->error(nullptr, "failed to create a serialization job");
    } else {
      // File positions are relative to startAddress: a segment at offset start + X writes byte
      // flushed_ at file position X + flushed_.
      queued = handOn(segment_, flushed_, segment_->length() - flushed_,
                      segment_->offset() - start + flushed_, true);
    }
    if (queued) return kDone;
    // If the hand-on fails, the counters are cleared so the next attempt fetches the whole segment
    // again.
    received_ = 0;
    segment_->resetCounters();
    http_.close();
    return failed();
  }

  // The begin and end marks around the transfer give the monitor the times it uses for hang
  // detection.
  globalData_->threadActivityBegin(threadNumber);
  bool ok = single ? getNewSegment(pref) : downloadAllPendingBytesForOneSegment(pref);
  globalData_->threadActivityEnd(threadNumber);
  (void)ok;

  // The boolean result is ignored; finished_ and the state set by pause, stop or terminate decide
  // what the queue is told.
  if (finished_) {
    state_ = kFinished;
    http_.close();
    return kDone;
  }
  int32_t current = state_.load();
  if (current == kPaused) {
    getGDELogger()->info("the download job (%u) is PAUSED", number_);
    state_ = kStopped;
    http_.close();
    return kPausedResult;
  }
  if (current == kStopping || terminate_) {
    state_ = kStopped;
    getGDELogger()->info("the download job (%u) is cancelled", number_);
    http_.close();
    return kCancelled;
  }
  state_ = kStopped;
  getGDELogger()->error(nullptr, "the download job (%u) failed to execute. The job state is STOPPED_STATE ",
                        number_);
  // Either way the attempt is counted by failed(); only an unrecoverable error type also moves the
  // job to kError.
  if (DownloadErrorPolicy::isUnrecoverableType(lastErrorType_)) {
    state_ = kError;
    getGDELogger()->error(nullptr, "the download job (%u) failed to execute. The job state is ERROR_STATE ",
                          number_);
  }
  http_.close();
  return failed();
}

bool DownloadJob::downloadAllPendingBytesForOneSegment(const DownloadPreference&) {
  Segment* seg = segment_;
  uint64_t start = globalData_->startAddress.load();
  if (seg->offset() < start) {
    getGDELogger()->error(
        nullptr,
        "segment's (start Download Address) is greater than file part download preference's (start "
        "Download Address that mean data will be written at wrong location.");
    return false;
  }
  if (received_ == 0) {
    // A fresh attempt rewrites the buffer from its start: chunks of an earlier attempt must be written
    // first, and what they wrote no longer counts.
    if (!waitForOutstandingChunks(seg)) return false;
    // The metadata slot is zeroed too, so a later resume does not trust bytes that are about to be
    // rewritten.
    if (seg->writtenPrefix.load() > 0) {
      seg->writtenPrefix = 0;
      globalData_->recordSegmentBytes(seg->number(), 0);
    }
  }
  if (!seg->buffer()) {
    // Hold back while the disk writer lags far behind (bounded, so it never deadlocks).
    globalData_->segmentPool().recycler().waitForRoom(seg->length(), std::chrono::seconds(2),
                                                      [this] { return state_.load() == kRunning; });
  }
  // Asks only for the missing range, from offset + received_ to the end offset. A failure caused
  // by terminate closing the connection is not recorded as an error.
  if (!http_.sendRangeRequest(seg->offset() + received_, seg->endOffset())) {
    if (!terminate_) recordConnectionError();
    getGDELogger()->error(
        nullptr, "downloadAllPendingBytesForOneSegment: failed to init the http downloader for job(%u)",
        number_);
    return false;
  }
  if (!seg->allocate()) return false;
  // remaining caps each read, so the buffer never receives more than the segment's length.
  uint32_t remaining = seg->length() - received_;
  while (state_ == kRunning && !finished_) {
    uint32_t n = 0;
    int result = http_.readWithRunLoop(seg->buffer() + received_, &n, remaining);
    if (n > 0) {
      globalData_->threadActivityData(threadNumber_);
      globalData_->receivedBytes += n;
    }
    if (result == HttpDownloader::kReadFailed || result == HttpDownloader::kReadNotInitialised) {
      // A read broken by pause, stop or terminate is not an error; the state decides the result in
      // execute.
      if (terminate_ || state_ != kRunning) return false;
      getGDELogger()->error(nullptr, "error in downloading by job (%u)", number_);
      recordConnectionError();
      return false;
    }
    received_ += n;
    unflushed_ += n;
    remaining -= n;
    if (result == HttpDownloader::kReadData) {
      // A chunk goes out once at least kChunkFlushBytes are unflushed and more are still expected.
      // The final bytes wait until the whole segment is validated.
      if (unflushed_ >= kChunkFlushBytes && remaining > 0) {
        if (!handOn(seg, flushed_, unflushed_, seg->offset() - start + flushed_, false)) {
          getGDELogger()->error(nullptr, "failed to create a partial serialization job for download job(%u)",
                                number_);
          return false;
        }
        // Segment bytes are counted only once handed on, not when received.
        globalData_->addSegmentBytes(threadNumber_, unflushed_);
        flushed_ += unflushed_;
        unflushed_ = 0;
      }
      continue;
    }
    // End of the body.
    if (received_ != seg->length()) {
      getGDELogger()->error(nullptr, "Http connection dropped (-4 ISSUE encountered)");
      globalData_->addJobError(DownloadError{kErrConnection, 206, "Connection Dropped", 0, number_});
      lastErrorType_ = kErrConnection;
      return false;
    }
    finished_ = true;
    if (!validateSegment(seg)) {
      finished_ = false;
      return false;
    }
    // The last chunk starts where the previous chunk ended, so its offset is captured before
    // flushed_ moves forward.
    uint32_t rest = unflushed_;
    uint32_t at = flushed_;
    flushed_ += rest;
    unflushed_ = 0;
    globalData_->addSegmentBytes(threadNumber_, rest);
    if (!handOn(seg, at, rest, seg->offset() - start + at, true)) {
      finished_ = false;
      getGDELogger()->error(nullptr, "failed to create the last chunk serialization job for download job(%u)",
                            number_);
      return false;
    }
  }
  return finished_;
}

bool DownloadJob::getNewSegment(const DownloadPreference& pref) {
  // Slot 0 of the plan is reused below and freed by the serializer: the job must not touch it again.
  segment_ = nullptr;
  openEnded_ = true;
  // Slots and file positions start again from 0: what an earlier attempt handed on is written first.
  while (globalData_->pendingSegments.load() > 1) {
    if (state_ != kRunning) return false;
    std::this_thread::sleep_for(kChunkWait);
  }
  // Zeroes received_ and flushed_, so the stream's file positions start again at 0.
  reset();
  if (!http_.sendRequest()) {
    recordConnectionError();
    getGDELogger()->error(nullptr, "failed to init the http downloader for download job(%u)", number_);
    return false;
  }
  globalData_->threadActivityData(threadNumber_);
  uint32_t size = pref.segmentSize;
  uint32_t number = 0;
  Segment* seg = nullptr;
  // Each slot covers size bytes at file position flushed_. Example: with segment size S, after two
  // full slots the third is numbered 2 and placed at 2S.
  auto nextSegment = [&]() {
    if (!globalData_->segmentPool().createNextSegmentInPool(number, &seg) || !seg) {
      getGDELogger()->error(nullptr, "DownloadJob::getNewSegment : failed to create a new segment");
      return false;
    }
    seg->set(flushed_, size, number);
    return seg->allocate(size);
  };
  if (!nextSegment()) return false;
  while (state_ == kRunning && !finished_) {
    uint32_t n = 0;
    int result = http_.readWithRunLoop(seg->buffer() + received_, &n, size - received_);
    globalData_->threadActivityData(threadNumber_);
    if (n > 0) globalData_->receivedBytes += n;
    if (result == HttpDownloader::kReadFailed || result == HttpDownloader::kReadNotInitialised) {
      if (terminate_ || state_ != kRunning) return false;
      recordConnectionError();
      getGDELogger()->error(nullptr, "fatal error in downloading by job (%u)", number_);
      return false;
    }
    received_ += n;
    unflushed_ += n;
    bool end = result == HttpDownloader::kReadEnd;
    // A slot is handed on only when full or when the stream ends; a short last slot is shrunk to
    // the bytes it got.
    if (!end && received_ < size) continue;
    if (end) seg->setLength(received_);
    if (!validateSegment(seg)) return false;
    // Each slot cut adds one pending segment, which the serializer removes once it is written. The
    // count is undone if the hand-on fails.
    globalData_->pendingSegments.fetch_add(1);
    uint32_t length = unflushed_;
    uint64_t position = flushed_;
    // The whole slot goes out as one last chunk from buffer offset 0.
    if (!handOn(seg, 0, length, position, true)) {
      globalData_->pendingSegments.fetch_sub(1);
      getGDELogger()->error(nullptr, end ? "failed to create the last chunk serialization job"
                                         : "failed to create a partial serialization job");
      return false;
    }
    globalData_->addSegmentBytes(threadNumber_, length);
    flushed_ += length;
    unflushed_ = 0;
    // The next slot is filled from its start.
    received_ = 0;
    if (end) {
      std::string etag;
      // The ETag seen at the end of the stream is stored for the shared state.
      http_.getHeaderValue("ETag", &etag);
      globalData_->setEtag(etag);
      finished_ = true;
      break;
    }
    ++number;
    if (!nextSegment()) return false;
  }
  // Drops the count left for the stream itself (the wait above let pendingSegments fall to 1);
  // when it is the last one, the monitor is woken.
  if (finished_) globalData_->finishSegment();
  return finished_;
}

bool DownloadJob::validateSegment(Segment* segment) {
  DLESegmentData data{segment->length(), segment->number(), segment->buffer()};
  // Client observers receive the whole buffer; any answer other than 0 rejects the segment.
  int32_t answer = globalData_->notify(DLE_EVENT_VALIDATE_SEGMENT, &data, sizeof data);
  if (answer == 0) return true;
  globalData_->addJobError(DownloadError{kErrValidation, 417, "", 0, segment->number()});
  lastErrorType_ = kErrValidation;
  getGDELogger()->error(nullptr, "download job: failed to validate the segment (%u)", segment->number());
  // Cleared counters make the segment download from its start on the next attempt.
  segment->resetCounters();
  return false;
}

}  // namespace gde
