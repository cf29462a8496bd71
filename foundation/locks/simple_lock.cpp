#include "foundation/locks/simple_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "foundation/locks/sysv_semaphores.h"

namespace qubo {
namespace {

key_t lockKey(uint32_t projectId) {
  return ::ftok(sysv::lockKeyFolder().c_str(), static_cast<int>(projectId & 0xFF));
}

}  // namespace

SimpleLock::~SimpleLock() {
  if (locked_) unlock();
}

bool SimpleLock::tryLock() {
  if (locked_) return true;
  const key_t key = lockKey(projectId_);
  if (key == -1) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (semId_ == -1) semId_ = sysv::openOrCreate(key, 1, {1});
    if (semId_ == -1) return false;
    if (sysv::apply(semId_, {{0, -1, IPC_NOWAIT | SEM_UNDO}})) {
      locked_ = true;
      return true;
    }
    if (!sysv::isGone(errno)) return false;
    semId_ = -1;  // removed by someone else: find or make it again
  }
  return false;
}

bool SimpleLock::unlock() {
  if (!locked_) return true;
  if (semId_ == -1) return false;
  if (!sysv::apply(semId_, {{0, 1, SEM_UNDO}})) return false;
  semId_ = -1;
  locked_ = false;
  return true;
}

bool SimpleLock::isLockedElsewhere() const {
  const key_t key = lockKey(projectId_);
  if (key == -1) return false;
  const int semId = sysv::find(key, 1);
  // A set whose creator has not set it yet is not held by anyone.
  return semId != -1 && sysv::isReady(semId) && sysv::value(semId, 0) == 0;
}

}  // namespace qubo
