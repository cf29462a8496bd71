#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace gde {

// Keeps the buffers of written segments for the next segments, so that a download does not map and
// fault in fresh memory for every segment, and lets a new segment wait while the buffers in use exceed
// a byte limit, so that a lagging disk writer does not let memory grow. The wait is bounded: a segment
// proceeds after it even when the limit is still exceeded, so waiting can never deadlock the jobs that
// hold buffers. Safe from any thread.
class BufferRecycler {
 public:
  static constexpr uint64_t kDefaultLimitBytes = 24ull << 20;

  explicit BufferRecycler(uint64_t limitBytes = kDefaultLimitBytes) : limitBytes_(limitBytes) {}

  // A buffer of `size` bytes (not zeroed), null when memory is short.
  std::unique_ptr<uint8_t[]> take(uint32_t size);
  void give(std::unique_ptr<uint8_t[]> buffer, uint32_t size);
  // Waits up to `wait` while taking `size` more bytes would pass the limit and `keepWaiting` holds.
  void waitForRoom(uint32_t size, std::chrono::milliseconds wait, const std::function<bool()>& keepWaiting);
  uint64_t bytesInUse();

 private:
  const uint64_t limitBytes_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::pair<uint32_t, std::unique_ptr<uint8_t[]>>> kept_;  // guarded by mutex_
  uint64_t inUse_ = 0;                                                 // guarded by mutex_
  uint64_t keptBytes_ = 0;                                             // guarded by mutex_
};

}  // namespace gde
