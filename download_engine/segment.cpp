/*
 * Sets a segment's range and manages its buffer, taken from and given back to the recycler when
 * one was supplied, or made with plain new otherwise.
 */
#include "download_engine/segment.h"

#include <new>

#include "download_engine/buffer_recycler.h"
#include "download_engine/engine_logger.h"

namespace gde {

void Segment::set(uint64_t offset, uint32_t length, uint32_t number) {
  offset_ = offset;
  number_ = number;
  setLength(length);
}

void Segment::setLength(uint32_t length) {
  length_ = length;
  // endOffset is inclusive: offset 100, length 10 ends at 109; length 0 gives 0 rather than offset
  // - 1.
  endOffset_ = length ? offset_ + length - 1 : 0;
}

bool Segment::allocate(uint32_t size) {
  // An existing buffer is kept whatever `size` asks for.
  if (buffer_) return true;
  if (size == 0) size = length_;
  if (recycler_) {
    buffer_ = recycler_->take(size);
  } else {
    buffer_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  }
  if (!buffer_) {
    getGDELogger()->error(nullptr, "failed to allocate memory for segment buffer of size - %u", size);
    return false;
  }
  bufferSize_ = size;
  return true;
}

void Segment::resetCounters() { preloaded = 0; }

void Segment::release() {
  resetCounters();
  if (recycler_ && buffer_) {
    recycler_->give(std::move(buffer_), bufferSize_);
  }
  buffer_.reset();
  bufferSize_ = 0;
}

}  // namespace gde
