#include "foundation/logging/inter_process_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/locks/sysv_semaphores.h"
#include "platform/unique_fd.h"

namespace qubo {

namespace {

constexpr unsigned short kUsers = 0;
constexpr unsigned short kMutex = 1;
constexpr int kSetMode = 0600;
// How long a process that found the set waits for its creator to initialise it; beyond that the
// creator is taken for dead and the set is made again.
constexpr auto kInitialisationWait = std::chrono::seconds(5);
constexpr int kJoinAttempts = 8;

// ftok's key, from the file itself rather than a path that may since name another file.
key_t fileKey(const struct stat& file, int projectId) {
  return static_cast<key_t>((file.st_ino & 0xffff) | ((file.st_dev & 0xff) << 16) |
                            ((static_cast<unsigned>(projectId) & 0xff) << 24));
}

// One semop, waiting at most `limit` in all (interruptions resume with the time left).
int semopWithin(int id, sembuf* ops, size_t count, std::chrono::milliseconds limit) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += limit.count() / 1000;
  deadline.tv_nsec += (limit.count() % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000;
    }
    if (left.tv_sec < 0) {
      errno = EAGAIN;
      return -1;
    }
    if (::semtimedop(id, ops, count, &left) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int semopNow(int id, sembuf* ops, size_t count) {
  for (;;) {
    if (::semop(id, ops, count) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

InterProcessLock::~InterProcessLock() { release(); }

bool InterProcessLock::create(const char* path, int projectId) {
  if (semId_ >= 0) return true;
  if (path == nullptr) return false;
  const zov::platform::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd && create(fd.get(), projectId);
}

bool InterProcessLock::create(int fileFd, int projectId) {
  if (semId_ >= 0) return true;
  struct stat file {};
  if (::fstat(fileFd, &file) != 0) return false;
  key_ = fileKey(file, projectId);
  fileOwner_ = file.st_uid;
  fileGroup_ = file.st_gid;
  return join();
}

bool InterProcessLock::join() {
  if (key_ == -1) return false;
  const sysv::Access access{kSetMode, fileOwner_, fileGroup_};
  // Under heavy churn (many short-lived users of one log) the set can be removed again and again just as
  // this process arrives; each time someone got through, so trying on for a bounded while is safe.
  const auto giveUp = std::chrono::steady_clock::now() + kInitialisationWait;
  for (int attempt = 0; attempt < kJoinAttempts || std::chrono::steady_clock::now() < giveUp; ++attempt) {
    // Made without a race: only its creator sets the mutex free, the others wait until it has.
    const int id = sysv::openOrCreate(key_, 2, {0, 1}, kInitialisationWait, &access);
    if (id < 0) return false;
    if (!sysv::isTrusted(id, access)) {
      // Someone else's set, or one too open: never used. One this process may remove goes, and the
      // next attempt makes a sound one.
      if (!sysv::mayRemove(id) || !sysv::remove(id)) {
        errno = EPERM;
        return false;
      }
      continue;
    }
    sembuf enter{kUsers, 1, IPC_NOWAIT};
    if (semopNow(id, &enter, 1) == 0) {
      semId_ = id;
      return true;
    }
    if (!sysv::isGone(errno)) return false;  // else its last user removed it meanwhile
  }
  return false;
}

bool InterProcessLock::lock() {
  for (int attempt = 0; attempt < kJoinAttempts && semId_ >= 0; ++attempt) {
    sembuf take{kMutex, -1, SEM_UNDO};
    if (semopWithin(semId_, &take, 1, kLockWait) == 0) return true;
    if (!sysv::isGone(errno)) return false;  // a time-out among them: the line is not written
    // The last other user removed the set while this object still named it.
    semId_ = -1;
    if (!join()) return false;
  }
  return false;
}

bool InterProcessLock::unlock() {
  sembuf give{kMutex, 1, SEM_UNDO};
  return semId_ >= 0 && semopNow(semId_, &give, 1) == 0;
}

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
  sembuf leave[2] = {{kMutex, -1, SEM_UNDO | IPC_NOWAIT}, {kUsers, -1, IPC_NOWAIT}};
  if (semopNow(id, leave, 2) != 0) {
    // Another process holds the mutex, so it still uses the set and removes it when it leaves last.
    sembuf justLeave{kUsers, -1, IPC_NOWAIT};
    return semopNow(id, &justLeave, 1) == 0 || sysv::isGone(errno);
  }
  const bool last = ::semctl(id, kUsers, GETVAL) == 0;
  if (last && ::semctl(id, 0, IPC_RMID) == 0) return true;
  // Other users remain and take it from here, or the set is not ours to remove: either way the mutex
  // goes back, or everyone else would wait for this process to end.
  sembuf give{kMutex, 1, SEM_UNDO};
  semopNow(id, &give, 1);
  return !last;
}

}  // namespace qubo
