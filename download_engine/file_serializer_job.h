#pragma once

#include <cstdint>

#include "download_engine/base_job.h"
#include "download_engine/download_error.h"
#include "download_engine/engine_constants.h"

namespace gde {

class DownloadGlobalData;
class Segment;

// Writes one chunk of a segment's buffer into the partial file, advances the segment's written prefix
// (and its metadata slot), and for the last chunk has the client validate the written segment (event 3)
// before the segment counts as complete. Runs on the serializer thread; a failed write is retried with
// the chunk's buffer still alive (the segment is not released while a chunk is outstanding).
class FileSerializerJob : public BaseJob {
 public:
  explicit FileSerializerJob(uint32_t number) : BaseJob(number) {}

  bool initialize(DownloadGlobalData* globalData, Segment* segment, uint64_t filePosition, uint32_t length,
                  uint32_t bufferOffset, bool lastChunk);
  int32_t execute(int32_t threadNumber) override;
  bool terminate() override { return true; }
  bool reset() override { return true; }
  int queueType() const override { return 1; }
  std::chrono::milliseconds retryDelay() const override { return kFailedWriteBackoff; }

 private:
  DownloadGlobalData* globalData_ = nullptr;
  Segment* segment_ = nullptr;
  bool initialised_ = false;
  uint32_t bufferOffset_ = 0;
  uint32_t length_ = 0;
  uint64_t filePosition_ = 0;
  bool lastChunk_ = true;
  DownloadError error_;
};

}  // namespace gde
