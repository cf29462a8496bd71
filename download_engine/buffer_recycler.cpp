/*
 * take reuses a kept buffer of exactly the asked size or allocates one; give keeps it within the
 * limit or frees it; both update inUse_ under the mutex that waitForRoom sleeps on.
 */
#include "download_engine/buffer_recycler.h"

#include <new>

namespace gde {

std::unique_ptr<uint8_t[]> BufferRecycler::take(uint32_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != size) continue;
      auto buffer = std::move(it->second);
      kept_.erase(it);
      keptBytes_ -= size;
      inUse_ += size;
      return buffer;
    }
  }
  // Allocated outside the lock; size 0 still allocates one byte but counts nothing, as does a
  // failed allocation.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ += size;
  }
  return buffer;
}

void BufferRecycler::give(std::unique_ptr<uint8_t[]> buffer, uint32_t size) {
  if (!buffer) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ -= size;
    // A kept buffer is taken by the next segment; what is kept stays within the limit.
    if (keptBytes_ + size <= limitBytes_) {
      keptBytes_ += size;
      kept_.emplace_back(size, std::move(buffer));
    }
  }
  // Notified even when the buffer was dropped, since bytes in use fell either way.
  freed_.notify_all();
}

void BufferRecycler::waitForRoom(uint32_t size, std::chrono::milliseconds wait,
                                 const std::function<bool()>& keepWaiting) {
  auto until = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(mutex_);
  // inUse_ > 0 lets a request larger than the whole limit pass when nothing is in use; 20 ms
  // wakeups recheck keepWaiting without a notification.
  while (inUse_ + size > limitBytes_ && inUse_ > 0 && keepWaiting()) {
    if (freed_.wait_until(
            lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      return;
    }
  }
}

uint64_t BufferRecycler::bytesInUse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

}  // namespace gde
