#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace gde {

class BufferRecycler;

// One byte range of the file part and its buffer. Created and freed by the segment pool. The download
// job that owns the segment fills the buffer; serialization jobs read the chunks they were handed. The
// buffer is reused for a new attempt only once no chunk is outstanding (outstandingChunks == 0), and the
// written prefix (bytes from the start that are on disk) only grows over chunks written in order, so the
// metadata file never claims bytes that were not written.
class Segment {
 public:
  explicit Segment(BufferRecycler* recycler = nullptr) : recycler_(recycler) {}
  ~Segment() { release(); }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  void set(uint64_t offset, uint32_t length, uint32_t number);
  // Allocates `size` bytes (the length when 0) unless a buffer exists; false when memory is short.
  bool allocate(uint32_t size = 0);
  void resetCounters();
  void release();

  uint32_t length() const { return length_; }
  uint32_t number() const { return number_; }
  uint64_t offset() const { return offset_; }
  uint64_t endOffset() const { return endOffset_; }
  uint8_t* buffer() const { return buffer_.get(); }
  uint32_t bufferSize() const { return bufferSize_; }
  void setLength(uint32_t length);

  std::atomic<uint64_t> preloaded{0};  // bytes read back from the partial file on a resume
  std::atomic<int32_t> outstandingChunks{0};
  std::atomic<uint32_t> writtenPrefix{0};  // advanced by the serializer only

 private:
  BufferRecycler* recycler_;
  uint32_t length_ = 0;
  uint32_t number_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t bufferSize_ = 0;
  uint64_t offset_ = 0;
  uint64_t endOffset_ = 0;
};

}  // namespace gde
