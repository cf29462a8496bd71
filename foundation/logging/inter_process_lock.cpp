#include "foundation/logging/inter_process_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "foundation/locks/sysv_semaphores.h"

namespace qubo {

namespace {

union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

constexpr unsigned short kUsers = 0;
constexpr unsigned short kMutex = 1;
// How long a process that found the set waits for its creator to initialise it; beyond that the
// creator is taken for dead and the set is made again.
constexpr auto kInitialisationWait = std::chrono::seconds(5);
constexpr int kJoinAttempts = 8;

int semopResumed(int id, short semNum, short change, short flags) {
  sembuf op{static_cast<unsigned short>(semNum), change, flags};
  for (;;) {
    if (::semop(id, &op, 1) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// A set root makes for a user's file is given to that user, like the file: whichever writer leaves
// last, root or the user, may then remove it.
void giveToFileOwner(int id, const std::string& path) {
  struct stat file {};
  if (::geteuid() != 0 || ::stat(path.c_str(), &file) != 0 || file.st_uid == 0) return;
  semid_ds ds{};
  semun arg{};
  arg.buf = &ds;
  if (::semctl(id, 0, IPC_STAT, arg) != 0) return;
  ds.sem_perm.uid = file.st_uid;
  ds.sem_perm.gid = file.st_gid;
  ::semctl(id, 0, IPC_SET, arg);
}

}  // namespace

InterProcessLock::~InterProcessLock() { release(); }

bool InterProcessLock::create(const char* path, int projectId) {
  if (semId_ >= 0) return true;
  if (path == nullptr) return false;
  path_ = path;
  projectId_ = projectId;
  return join();
}

bool InterProcessLock::join() {
  const key_t key = ::ftok(path_.c_str(), projectId_);
  if (key == -1) return false;
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    // Made without a race: only its creator sets the mutex free, the others wait until it has.
    const int id = sysv::openOrCreate(key, 2, {0, 1}, kInitialisationWait);
    if (id < 0) return false;
    giveToFileOwner(id, path_);
    if (semopResumed(id, kUsers, 1, IPC_NOWAIT) == 0) {
      semId_ = id;
      return true;
    }
    if (!sysv::isGone(errno)) return false;  // else its last user removed it meanwhile
  }
  return false;
}

bool InterProcessLock::lock() {
  for (int attempt = 0; attempt < kJoinAttempts && semId_ >= 0; ++attempt) {
    if (semopResumed(semId_, kMutex, -1, SEM_UNDO) == 0) return true;
    if (errno != EIDRM && errno != EINVAL) return false;
    // The last other user removed the set while this object still named it.
    semId_ = -1;
    if (!join()) return false;
  }
  return false;
}

bool InterProcessLock::unlock() { return semId_ >= 0 && semopResumed(semId_, kMutex, 1, SEM_UNDO) == 0; }

int InterProcessLock::waiters() const {
  if (semId_ < 0) return 0;
  const int waiting = ::semctl(semId_, kMutex, GETNCNT);
  return waiting > 0 ? waiting : 0;
}

bool InterProcessLock::release() {
  if (semId_ < 0) return true;
  const int id = std::exchange(semId_, -1);
  // Leave while holding the mutex: then nobody can be inside the lock when the last user removes the
  // set. A process that joined just before the removal finds the set gone at its lock() and meets the
  // others on a new one; were the mutex not held, it could be inside the removed set while a newcomer
  // takes a fresh one, and two writers would hold "the" lock at once.
  sembuf leave[2] = {{kMutex, -1, SEM_UNDO}, {kUsers, -1, IPC_NOWAIT}};
  for (;;) {
    if (::semop(id, leave, 2) == 0) break;
    if (errno != EINTR) return false;
  }
  semun arg{};
  const bool last = ::semctl(id, kUsers, GETVAL, arg) == 0;
  if (last && ::semctl(id, 0, IPC_RMID) == 0) return true;
  // Other users remain and take it from here, or the set is not ours to remove (another account
  // made it): either way the mutex goes back, or everyone else would wait for this process to end.
  semopResumed(id, kMutex, 1, SEM_UNDO);
  return !last;
}

}  // namespace qubo
