#pragma once

#include <cstdint>

namespace qubo {

// A two-state lock between processes: one System V semaphore (1 = free, 0 = taken) whose key is
// ftok(<lock key folder>, projectId); the folder is the setting `lockKeyFolder` (default "/tmp"), and
// only the low 8 bits of the id enter the key. Taking it never waits. The kernel gives a lock back when
// its holder dies (SEM_UNDO). The set is made with mode 0666 and never removed. Creation is race-free:
// only the process that creates the set initialises it, and others wait (bounded) for that.
//
// No system call before tryLock; nothing throws or logs. One thread at a time uses an object.
class SimpleLock {
 public:
  explicit SimpleLock(uint32_t projectId) : projectId_(projectId) {}
  SimpleLock(const SimpleLock&) = delete;
  SimpleLock& operator=(const SimpleLock&) = delete;
  // Gives the lock back when this object holds it.
  ~SimpleLock();

  // Takes the lock without waiting; true at once when this object already holds it. False when
  // another process holds it or a system call fails.
  bool tryLock();
  // Gives the lock back and detaches; true when this object did not hold it.
  bool unlock();
  // True when the lock's set exists, is initialised and its semaphore is 0. Never takes the lock.
  bool isLockedElsewhere() const;

  uint32_t projectId() const { return projectId_; }
  bool isLocked() const { return locked_; }

 private:
  uint32_t projectId_;
  int semId_ = -1;
  bool locked_ = false;
};

}  // namespace qubo
