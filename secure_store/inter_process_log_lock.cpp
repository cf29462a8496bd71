/*
 * Gives every process of the console user one shared mutex over the store's log, built on a System
 * V set of two semaphores. create looks up the console user and calls open. open either makes the
 * set exclusively or attaches to an existing one after checking its owner and mode. It makes the
 * set for that user when running as root, and raises the mutex once. Either way it then registers
 * by raising semaphore 0. lock and unlock take and give back semaphore 1, with locked_ recording
 * whether this object holds it. close deregisters and removes the set once no registration is
 * left. lock needs a successful open first.
 */
#include "secure_store/inter_process_log_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/console_user.h"

namespace zor {
namespace {

// Applies one operation to semaphore `number`; a wait cut short by a signal (EINTR) is retried, so
// false means a real failure or, with IPC_NOWAIT, that the operation would have had to wait.
bool changeSemaphore(int semId, unsigned short number, short delta, short flags) {
  struct sembuf op {};
  op.sem_num = number;
  op.sem_op = delta;
  op.sem_flg = flags;
  int rc;
  do {
    rc = ::semop(semId, &op, 1);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

bool readSetStatus(int semId, struct semid_ds* info) {
  SemaphoreArgument arg{};
  arg.buf = info;
  return ::semctl(semId, 0, IPC_STAT, arg) == 0;
}

}  // namespace

bool InterProcessLogLock::create() {
  const auto user = zov::platform::consoleUser();
  if (!user || user->home.empty()) return false;
  return open(user->home, kProjectId, user->uid, user->gid);
}

bool InterProcessLogLock::open(const std::string& path, int projectId, uid_t owner, gid_t ownerGroup) {
  // An already open object neither attaches again nor registers a second time.
  if (semId_.load() != -1) return true;
  const key_t key = ::ftok(path.c_str(), projectId);
  if (key == -1) return false;
  // IPC_EXCL lets exactly one process create the set; every other gets EEXIST and attaches below.
  // On Linux the new semaphores start at 0, so the mutex stays held until the creator raises it.
  int id = ::semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
  if (id != -1) {
    // Only the creator frees the mutex, so two first users cannot both raise it. The set is handed
    // to the user whose log it guards before it is released to anyone.
    struct semid_ds info {};
    // Only root can change the owner; a console user who is root keeps the set as root made it.
    if (::geteuid() == 0 && owner != 0 && readSetStatus(id, &info)) {
      info.sem_perm.uid = owner;
      info.sem_perm.gid = ownerGroup;
      info.sem_perm.mode = 0600;
      SemaphoreArgument arg{};
      arg.buf = &info;
      ::semctl(id, 0, IPC_SET, arg);
    }
    // Raised without SEM_UNDO: the free state must outlive the creator, or its exit would take the
    // mutex back to 0 for everyone. On failure the half-made set is removed.
    if (!changeSemaphore(id, 1, 1, IPC_NOWAIT)) {
      ::semctl(id, 0, IPC_RMID);
      return false;
    }
  } else {
    if (errno != EEXIST) return false;
    id = ::semget(key, 0, 0);
    if (id == -1) return false;
    struct semid_ds info {};
    if (!readSetStatus(id, &info)) return false;
    // A set that another user made could be held forever or read by them: not ours to use.
    if (info.sem_perm.uid != owner && info.sem_perm.uid != ::geteuid()) return false;
    // Any group or other permission bit, for example mode 0640, refuses the set.
    if ((info.sem_perm.mode & 0077) != 0) return false;
  }
  if (!changeSemaphore(id, 0, 1, SEM_UNDO)) return false;
  semId_.store(id);
  return true;
}

bool InterProcessLogLock::lock() {
  const int id = semId_.load();
  if (id == -1) return false;
  struct sembuf op {};
  op.sem_num = 1;
  op.sem_op = -1;
  op.sem_flg = SEM_UNDO;
  struct timespec limit {};
  limit.tv_sec = kLockWaitSeconds;
  // The limit is relative; after kLockWaitSeconds without the mutex, or on any other error, lock
  // fails and locked_ stays false.
  if (::semtimedop(id, &op, 1, &limit) != 0) return false;
  locked_.store(true);
  return true;
}

bool InterProcessLogLock::unlock() {
  // exchange makes unlock without a held lock a no-op, and of two racing calls only one posts; a
  // failed post sets the flag back so a later unlock can release.
  if (!locked_.exchange(false)) return true;
  if (!changeSemaphore(semId_.load(), 1, 1, SEM_UNDO)) {
    locked_.store(true);
    return false;
  }
  return true;
}

bool InterProcessLogLock::close() {
  const int id = semId_.load();
  if (id == -1) return true;
  if (!changeSemaphore(id, 0, -1, SEM_UNDO)) return false;
  // A registration count of 0 means no process is left, so the set is removed; while others are
  // registered only this process's registration is given back.
  if (::semctl(id, 0, GETVAL) == 0 && ::semctl(id, 0, IPC_RMID) != 0) return false;
  semId_.store(-1);
  return true;
}

}  // namespace zor
