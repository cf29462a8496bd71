#include "foundation/locks/sysv_semaphores.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/settings.h"

namespace qubo::sysv {
namespace {

constexpr int kMode = 0666;
// How many milliseconds a set that this account cannot read yet is looked at again.
constexpr int kAccessLooks = 50;

struct SetInfo {
  time_t otime = 0;
  time_t ctime = 0;
  unsigned long count = 0;
  uid_t owner = 0;
  uid_t creator = 0;
};

union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

bool readSet(int semId, struct semid_ds& ds) {
  SemArg arg{};
  arg.buf = &ds;
  return ::semctl(semId, 0, IPC_STAT, arg) == 0;
}

bool stat(int semId, SetInfo& info) {
  struct semid_ds ds {};
  if (!readSet(semId, ds)) return false;
  info = {ds.sem_otime, ds.sem_ctime, ds.sem_nsems, ds.sem_perm.uid, ds.sem_perm.cuid};
  return true;
}

// Gives a fresh set to `access`'s owner with `access`'s mode (only root can, and only root needs to).
bool giveTo(int semId, const Access& access) {
  if (::geteuid() != 0 || access.owner == 0) return true;
  struct semid_ds ds {};
  if (!readSet(semId, ds)) return false;
  ds.sem_perm.uid = access.owner;
  ds.sem_perm.gid = access.group;
  ds.sem_perm.mode = static_cast<unsigned short>(access.mode);
  SemArg arg{};
  arg.buf = &ds;
  return ::semctl(semId, 0, IPC_SET, arg) == 0;
}

}  // namespace

std::string lockKeyFolder() { return zov::platform::setting("lockKeyFolder", "/tmp"); }

int find(key_t key, int count) {
  const int semId = ::semget(key, 0, 0);
  if (semId < 0) return -1;
  SetInfo info;
  if (!stat(semId, info)) return -1;
  if (info.count < static_cast<unsigned long>(count)) {
    errno = EINVAL;
    return -1;
  }
  return semId;
}

bool isReady(int semId) {
  SetInfo info;
  return stat(semId, info) && info.otime != 0;
}

int openOrCreate(key_t key, int count, std::initializer_list<int> initial,
                 std::chrono::milliseconds readyWait, const Access* access) {
  const int mode = access != nullptr ? access->mode : kMode;
  // A set removed by its last user while this process was joining it is made again: that means others
  // move on, so a few tries are always allowed, and more while the wait for readiness lasts.
  const auto giveUp = std::chrono::steady_clock::now() + readyWait;
  for (int attempt = 0; attempt < 4 || std::chrono::steady_clock::now() < giveUp; ++attempt) {
    int semId = ::semget(key, count, IPC_CREAT | IPC_EXCL | mode);
    if (semId >= 0) {
      if (access != nullptr && !giveTo(semId, *access)) {
        const int error = errno;
        ::semctl(semId, 0, IPC_RMID);
        errno = error;
        return -1;
      }
      // One semop both sets the values and marks the set ready; the +1/-1 pair marks it even when
      // every value is 0.
      std::vector<struct sembuf> ops;
      unsigned short index = 0;
      for (int value : initial) {
        if (value != 0) ops.push_back({index, static_cast<short>(value), 0});
        ++index;
      }
      ops.push_back({0, 1, 0});
      ops.push_back({0, -1, 0});
      int rc;
      do {
        rc = ::semop(semId, ops.data(), ops.size());
      } while (rc != 0 && errno == EINTR);
      if (rc == 0) return semId;
      if (isGone(errno)) continue;
      return -1;
    }
    if (errno != EEXIST) return -1;

    semId = find(key, count);
    for (int look = 0; semId < 0 && errno == EACCES && access != nullptr && look < kAccessLooks; ++look) {
      // Root may be giving its fresh set to this account right now.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      semId = find(key, count);
    }
    if (semId < 0) {
      if (errno == ENOENT || isGone(errno)) continue;  // removed meanwhile: create it again
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + readyWait;
    SetInfo info;
    while (stat(semId, info) && info.otime == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!stat(semId, info)) {
      if (isGone(errno)) continue;
      return -1;
    }
    if (info.otime != 0) return semId;
    // Still not ready: the creator died between creating and setting it. Only a set that has
    // never been operated on is removed, so nobody can hold it.
    const auto waitedSeconds = std::chrono::duration_cast<std::chrono::seconds>(readyWait).count();
    if (::time(nullptr) - info.ctime >= std::max<long>(1, static_cast<long>(waitedSeconds))) {
      ::semctl(semId, 0, IPC_RMID);
      continue;
    }
    errno = EAGAIN;
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

bool isTrusted(int semId, const Access& access) {
  struct semid_ds ds {};
  if (!readSet(semId, ds)) return false;
  return static_cast<int>(ds.sem_perm.mode & 0777) == access.mode && ds.sem_perm.uid == access.owner &&
         (ds.sem_perm.cuid == access.owner || ds.sem_perm.cuid == 0);
}

bool apply(int semId, std::initializer_list<SemOp> ops) {
  std::vector<struct sembuf> buffer;
  buffer.reserve(ops.size());
  for (const SemOp& op : ops) buffer.push_back({op.index, op.delta, op.flags});
  for (;;) {
    if (::semop(semId, buffer.data(), buffer.size()) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int value(int semId, unsigned short index) { return ::semctl(semId, index, GETVAL); }

bool remove(int semId) { return ::semctl(semId, 0, IPC_RMID) == 0; }

bool mayRemove(int semId) {
  SetInfo info;
  if (!stat(semId, info)) return false;
  const uid_t self = ::geteuid();
  return self == 0 || info.owner == self || info.creator == self;
}

}  // namespace qubo::sysv
