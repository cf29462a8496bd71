#pragma once

#include <cstdint>
#include <string>

namespace qubo {

// A counting semaphore of `slotCount` slots shared between processes, with a count of the objects
// attached to it so that the last one removes the set. One System V set of two semaphores keyed by
// ftok(keyPath, projectId): semaphore 0 holds the free slots, semaphore 1 the attached objects (with
// `flag` true the two roles swap). Every take and registration uses SEM_UNDO, so a process that dies
// gives its slot and registration back; its set then stays until the next last object goes. Creation
// is race-free, as for SimpleLock. Mode 0666.
//
// Key path by `keyPathKind`: 0 the lock key folder (setting `lockKeyFolder`, default "/tmp"), 1 the
// home folder (special folder 8), each followed by "/" + `name` when a name is given; any other kind:
// `name` itself. A missing key file is created (O_EXCL, no link followed) and kept, so that the key
// stays the same for every process.
//
// Nothing throws or logs. One thread at a time uses an object.
class SlotSemaphore {
 public:
  // Builds the key path and attaches at once.
  SlotSemaphore(uint32_t projectId, int slotCount, int keyPathKind = 0, const std::string& name = "",
                bool flag = false);
  SlotSemaphore(const SlotSemaphore&) = delete;
  SlotSemaphore& operator=(const SlotSemaphore&) = delete;
  // Releases a held slot, unregisters, and removes the set when no object is attached any more.
  ~SlotSemaphore();

  // Creates the set when missing (semaphore 0 = slotCount) and registers this object; true at once
  // when attached.
  bool attach();
  // Takes one slot without waiting; false when none is free or a system call fails.
  bool tryAcquire();
  // Gives the held slot back; true when no slot is held.
  bool release();
  // Fewer free slots than `slotCount` (0 free when not attached).
  bool isInUse();

  bool isAttached() const { return semId_ != -1; }
  bool isHolding() const { return holding_; }
  const std::string& keyPath() const { return keyPath_; }

 private:
  bool ensureKeyFile();

  uint32_t projectId_;
  int semId_ = -1;
  int slotCount_;
  bool holding_ = false;
  std::string keyPath_;
  unsigned short slotIndex_ = 0;  // the semaphore of the free slots
  unsigned short userIndex_ = 1;  // the semaphore of the attached objects
};

}  // namespace qubo
