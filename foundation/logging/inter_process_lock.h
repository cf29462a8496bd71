#pragma once

#include <sys/types.h>

#include <chrono>

namespace qubo {

// A mutex shared by every process that writes one log file: a System V semaphore set keyed like
// ftok(<log path>, projectId), computed from the open file itself, so all writers of the same file (the
// same inode) meet on the same set. Semaphore 0 counts the lock objects of all processes that use the
// set (no undo: a process killed while registered leaves its unit behind); semaphore 1 is the mutex
// (1 = free), taken and given back with SEM_UNDO so the kernel frees it when a holder dies.
//
// Only the log file's owner and root may touch the set: it is mode 0600 and owned by the file's owner
// (its creator sets that, from the file it opened, before anyone can use it). A set with a wider mode,
// or owned or created by anyone else, is never used: when this process may remove it, it is removed and
// made again; otherwise the lock cannot be had and the target drops its lines, as for any lock that
// cannot be had. No wait is unbounded: lock() gives up after `kLockWait`, and release() never blocks.
//
// Creation has no race: only the process whose semget(IPC_CREAT | IPC_EXCL) succeeds initialises
// the mutex; every other process waits (bounded) until that initialisation is visible. A set removed
// by its last user while this object still named it is found again by the next lock().
//
// Not thread-safe: the owning target serialises all calls.
class InterProcessLock {
 public:
  // The longest a lock() waits for another holder.
  static constexpr std::chrono::milliseconds kLockWait{2000};

  InterProcessLock() = default;
  // Releases the set when still held (see release()).
  ~InterProcessLock();
  InterProcessLock(const InterProcessLock&) = delete;
  InterProcessLock& operator=(const InterProcessLock&) = delete;

  // Finds or creates the set of the file open on `fileFd` and registers this object as one of its
  // users. True at once when a set is already held; false when the file cannot be read with fstat, or
  // the set cannot be made, joined or trusted. The descriptor is not kept.
  bool create(int fileFd, int projectId);
  // The same for the file at `path`, opened without following a last symbolic link.
  bool create(const char* path, int projectId);
  // Takes the mutex, waiting at most kLockWait; false at once when no set is held.
  bool lock();
  bool unlock();
  // Unregisters this object; the last user removes the set. True when nothing is held, when other
  // users remain, or when the removal succeeded. Never waits for another holder.
  bool release();

  // How many processes wait to take the mutex (0 when unknown).
  int waiters() const;

  // The System V id of the set, -1 when none is held.
  int semId() const { return semId_; }

 private:
  bool join();

  key_t key_ = -1;
  uid_t fileOwner_ = 0;
  gid_t fileGroup_ = 0;
  int semId_ = -1;
};

}  // namespace qubo
