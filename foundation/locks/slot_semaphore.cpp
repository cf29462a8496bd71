#include "foundation/locks/slot_semaphore.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/folders/special_folders.h"
#include "foundation/locks/sysv_semaphores.h"

namespace qubo {
namespace {

constexpr int kMaxSlots = 32767;  // the largest value of a semaphore

std::string buildKeyPath(int kind, const std::string& name) {
  std::string path;
  if (kind == 0) {
    path = sysv::lockKeyFolder();
  } else if (kind == 1) {
    if (!getSpecialFolderPath(8, path)) return {};
  } else {
    return name;
  }
  if (!name.empty()) path += "/" + name;
  return path;
}

}  // namespace

SlotSemaphore::SlotSemaphore(uint32_t projectId, int slotCount, int keyPathKind, const std::string& name,
                             bool flag)
    : projectId_(projectId), slotCount_(slotCount), keyPath_(buildKeyPath(keyPathKind, name)) {
  if (flag) {
    slotIndex_ = 1;
    userIndex_ = 0;
  }
  if (ensureKeyFile()) attach();
}

SlotSemaphore::~SlotSemaphore() {
  if (holding_ && (semId_ == -1 || sysv::apply(semId_, {{slotIndex_, 1, SEM_UNDO}}))) holding_ = false;
  if (semId_ == -1) return;
  if (sysv::apply(semId_, {{userIndex_, -1, IPC_NOWAIT | SEM_UNDO}})) {
    // Removed only when nobody is attached and every slot is free, tested and drained in one step:
    // an object that attaches meanwhile then finds no free slot rather than a set about to vanish.
    // A set that another account made is not ours to remove, so it is not drained either: its slots
    // must stay free for the next user.
    const short all = static_cast<short>(slotCount_);
    if (slotCount_ > 0 && sysv::mayRemove(semId_) &&
        sysv::apply(semId_, {{userIndex_, 0, IPC_NOWAIT},
                             {slotIndex_, static_cast<short>(-all), IPC_NOWAIT | SEM_UNDO}})) {
      sysv::remove(semId_);
    }
  }
  semId_ = -1;
}

bool SlotSemaphore::ensureKeyFile() {
  if (keyPath_.empty()) return false;
  if (::access(keyPath_.c_str(), F_OK) == 0) return true;
  // Kept afterwards: a file made again later would have another inode, and so another key.
  const int fd = ::open(keyPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  return fd >= 0 || errno == EEXIST;
}

bool SlotSemaphore::attach() {
  if (semId_ != -1) return true;
  if (keyPath_.empty() || slotCount_ <= 0 || slotCount_ > kMaxSlots) return false;
  const key_t key = ::ftok(keyPath_.c_str(), static_cast<int>(projectId_ & 0xFF));
  if (key == -1) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int semId = slotIndex_ == 0 ? sysv::openOrCreate(key, 2, {slotCount_, 0})
                                      : sysv::openOrCreate(key, 2, {0, slotCount_});
    if (semId == -1) return false;
    if (sysv::apply(semId, {{userIndex_, 1, SEM_UNDO}})) {
      semId_ = semId;
      return true;
    }
    if (!sysv::isGone(errno)) return false;
  }
  return false;
}

bool SlotSemaphore::tryAcquire() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!attach()) return false;
    if (sysv::apply(semId_, {{slotIndex_, -1, IPC_NOWAIT | SEM_UNDO}})) {
      holding_ = true;
      return true;
    }
    if (!sysv::isGone(errno)) return false;
    semId_ = -1;  // the set went away under us: attach to its successor
  }
  return false;
}

bool SlotSemaphore::release() {
  if (!holding_) return true;
  if (semId_ != -1 && !sysv::apply(semId_, {{slotIndex_, 1, SEM_UNDO}})) return false;
  holding_ = false;
  return true;
}

bool SlotSemaphore::isInUse() {
  int free = semId_ == -1 ? 0 : sysv::value(semId_, slotIndex_);
  if (free < 0 && sysv::isGone(errno)) {
    semId_ = -1;
    free = attach() ? sysv::value(semId_, slotIndex_) : 0;
  }
  return (free < 0 ? 0 : free) < slotCount_;
}

}  // namespace qubo
