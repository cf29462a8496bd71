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

struct SetInfo {
  time_t otime = 0;
  time_t ctime = 0;
  unsigned long count = 0;
  uid_t owner = 0;
  uid_t creator = 0;
};

bool stat(int semId, SetInfo& info) {
  struct semid_ds ds {};
  union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
  } arg;
  arg.buf = &ds;
  if (::semctl(semId, 0, IPC_STAT, arg) != 0) return false;
  info = {ds.sem_otime, ds.sem_ctime, ds.sem_nsems, ds.sem_perm.uid, ds.sem_perm.cuid};
  return true;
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
                 std::chrono::milliseconds readyWait) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int semId = ::semget(key, count, IPC_CREAT | IPC_EXCL | kMode);
    if (semId >= 0) {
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
