#pragma once

#include <string>

namespace qubo {

// A mutex shared by every process that writes one log file: a System V semaphore set found with
// ftok(path, projectId), so all writers of the same file (the same inode) meet on the same set.
// Semaphore 0 counts the lock objects of all processes that use the set (no undo: a process killed
// while registered leaves its unit behind); semaphore 1 is the mutex (1 = free), taken and given back
// with SEM_UNDO so the kernel frees it when a holder dies. The set is mode 0666 because the user's
// and root's copies of the installer write the same log; a set root makes for a file owned by a user
// is owned by that user too, so the last writer to leave can remove it whoever it is.
//
// Creation has no race: only the process whose semget(IPC_CREAT | IPC_EXCL) succeeds initialises
// the mutex; every other process waits (bounded) until that initialisation is visible. A set removed
// by its last user while this object still named it is found again by the next lock().
//
// Not thread-safe: the owning target serialises all calls. lock() blocks while another holder,
// thread or process, has the mutex; an interrupted wait is resumed.
class InterProcessLock {
 public:
  InterProcessLock() = default;
  // Releases the set when still held (see release()).
  ~InterProcessLock();
  InterProcessLock(const InterProcessLock&) = delete;
  InterProcessLock& operator=(const InterProcessLock&) = delete;

  // Finds or creates the set of (path, projectId) and registers this object as one of its users.
  // True at once when a set is already held; false when ftok fails (missing file) or the set cannot
  // be made or joined.
  bool create(const char* path, int projectId);
  // Takes the mutex; false at once when no set is held.
  bool lock();
  bool unlock();
  // Unregisters this object; the last user removes the set. True when nothing is held, when other
  // users remain, or when the removal succeeded.
  bool release();

  // How many processes wait to take the mutex (0 when unknown).
  int waiters() const;

  // The System V id of the set, -1 when none is held.
  int semId() const { return semId_; }

 private:
  bool join();

  std::string path_;
  int projectId_ = 0;
  int semId_ = -1;
};

}  // namespace qubo
