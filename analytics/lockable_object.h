#pragma once

#include <mutex>

// A non-recursive mutex with the lock/unlock pair the event client's records, maps and queue share
// (usable with std::lock_guard). Not copyable; any thread.
class LockableObject {
 public:
  LockableObject() = default;
  LockableObject(const LockableObject&) = delete;
  LockableObject& operator=(const LockableObject&) = delete;
  virtual ~LockableObject() = default;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
