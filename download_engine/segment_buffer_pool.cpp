/*
 * Keeps the Segment table as a vector of unique_ptr under one mutex, and each Segment created gets
 * the pool's recycler for its buffer. allocate, freeAll and the create and free calls destroy what
 * the affected slots held, so pointers handed out earlier dangle after them.
 */
#include "download_engine/segment_buffer_pool.h"

#include <mutex>
#include <new>

#include "download_engine/engine_logger.h"

namespace gde {

bool SegmentBufferPool::allocate(uint32_t count) {
  std::lock_guard<Mutex> lock(mutex_);
  slots_.clear();
  try {
    slots_.resize(count);
  } catch (const std::bad_alloc&) {
    getGDELogger()->warn(nullptr, "failed to allocate memory of size (%u) in the segment Pool", count);
    return false;
  }
  return true;
}

bool SegmentBufferPool::createAndGetSegmentFromPool(uint32_t index, Segment** segment) {
  std::lock_guard<Mutex> lock(mutex_);
  if (index >= slots_.size()) {
    getGDELogger()->warn(nullptr, "createAndGetSegmentFromPool : index (%u) out of bound (%zu)", index,
                         slots_.size());
    return false;
  }
  if (!segment) {
    getGDELogger()->warn(nullptr, "createAndGetSegmentFromPool: null param");
    return false;
  }
  // failCountdown_ counts calls down: with nth = 2 the next call succeeds, the one after fails,
  // and the countdown then stays 0.
  bool fail = failCountdown_ != 0 && --failCountdown_ == 0;
  // reset destroys the slot's old Segment even when the new one fails, leaving the slot empty and
  // *segment null.
  slots_[index].reset(fail ? nullptr : new (std::nothrow) Segment(&recycler_));
  *segment = slots_[index].get();
  return *segment != nullptr;
}

void SegmentBufferPool::failNthCreation(uint32_t nth) {
  std::lock_guard<Mutex> lock(mutex_);
  failCountdown_ = nth;
}

bool SegmentBufferPool::createNextSegmentInPool(uint32_t index, Segment** segment) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!segment) {
    getGDELogger()->warn(nullptr, "createNextSegmentInPool: null param");
    return false;
  }
  if (index >= slots_.size()) {
    // Grows once by doubling, or to 1 when empty: capacity 4 with index 6 gives 8 slots, but index
    // 9 is refused. Only the unique_ptrs move, so Segments already handed out stay valid.
    slots_.resize(slots_.empty() ? 1 : slots_.size() * 2);
    if (index >= slots_.size()) {
      getGDELogger()->warn(nullptr, "too big index for a basic pool");
      return false;
    }
  }
  slots_[index].reset(new (std::nothrow) Segment(&recycler_));
  *segment = slots_[index].get();
  return *segment != nullptr;
}

bool SegmentBufferPool::freeSegmentInPool(uint32_t index) {
  std::lock_guard<Mutex> lock(mutex_);
  if (index >= slots_.size()) {
    getGDELogger()->warn(nullptr, "freeSegmentInPool : index (%u) out of bound (%zu)", index, slots_.size());
    return false;
  }
  slots_[index].reset();
  return true;
}

void SegmentBufferPool::freeAll() {
  std::lock_guard<Mutex> lock(mutex_);
  slots_.clear();
}

uint32_t SegmentBufferPool::capacity() {
  std::lock_guard<Mutex> lock(mutex_);
  return static_cast<uint32_t>(slots_.size());
}

Segment* SegmentBufferPool::get(uint32_t index) {
  std::lock_guard<Mutex> lock(mutex_);
  return index < slots_.size() ? slots_[index].get() : nullptr;
}

}  // namespace gde
