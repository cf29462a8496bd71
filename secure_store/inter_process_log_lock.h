#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace zor {

// The mutex that every process of one console user shares for the store's log: a System V set of two
// semaphores keyed by ftok(path, projectId); number 0 counts the processes using the set, number 1 is
// the mutex (1 free, 0 held). Both are changed with SEM_UNDO, so a dead process gives back its
// registration and a mutex it held. The set is mode 0600 and belongs to the console user (root hands a
// set it creates to that user); a set owned by anyone else is not used. `lock` waits at most 2 s.
// One object per process, used by the store logger under its own ordering (see store_logger.h).
class InterProcessLogLock {
 public:
  InterProcessLogLock() = default;
  ~InterProcessLogLock() = default;
  InterProcessLogLock(const InterProcessLogLock&) = delete;
  InterProcessLogLock& operator=(const InterProcessLogLock&) = delete;

  // open() on the console user's home folder with the store's project identifier.
  bool create();
  // Attaches to (or creates) the set of ftok(path, projectId) for the user `owner` and registers.
  bool open(const std::string& path, int projectId, uid_t owner, gid_t ownerGroup);
  bool lock();
  bool unlock();
  // Deregisters; the last user removes the set.
  bool close();
  int setId() const { return semId_.load(); }

  static constexpr int kProjectId = 2147483547;  // 0x7FFFFF9B
  static constexpr int kLockWaitSeconds = 2;

 private:
  std::atomic<int> semId_{-1};
  std::atomic<bool> locked_{false};
};

}  // namespace zor
