#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "download_engine/buffer_recycler.h"
#include "download_engine/mutex.h"
#include "download_engine/segment.h"

namespace gde {

// The indexed table of Segment records, one slot per segment number, owning them. Every operation
// takes the pool's mutex (also createNextSegmentInPool, which grows the table). A Segment pointer
// handed out stays valid until its slot is freed or reused.
class SegmentBufferPool {
 public:
  SegmentBufferPool() = default;
  ~SegmentBufferPool() { freeAll(); }

  bool allocate(uint32_t count);
  bool createAndGetSegmentFromPool(uint32_t index, Segment** segment);
  // For the single stream: grows the table once (doubling) when the index is beyond it.
  bool createNextSegmentInPool(uint32_t index, Segment** segment);
  bool freeSegmentInPool(uint32_t index);
  void freeAll();
  uint32_t capacity();
  Segment* get(uint32_t index);
  // The buffers of this pool's segments (kept for reuse, and bounded in bytes in use).
  BufferRecycler& recycler() { return recycler_; }
  // For tests: the nth createAndGetSegmentFromPool from now fails as a failed allocation does (once;
  // 0 = none).
  void failNthCreation(uint32_t nth);

 private:
  BufferRecycler recycler_;
  Mutex mutex_;
  std::vector<std::unique_ptr<Segment>> slots_;  // guarded by mutex_
  uint32_t failCountdown_ = 0;                   // guarded by mutex_
};

}  // namespace gde
