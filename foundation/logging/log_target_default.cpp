#include "foundation/logging/log_target_default.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/files/trusted_folder.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_line.h"
#include "foundation/logging/log_markers.h"
#include "foundation/logging/log_pruning.h"
#include "foundation/logging/user_logs_folder.h"

namespace qubo {

using zov::platform::UniqueFd;

namespace {

constexpr int kLockProjectId = 11;
constexpr int64_t kRotationCheckSeconds = 900;
constexpr size_t kMessageBufferSize = 4096;  // vsnprintf gets 4095, so a message keeps 4094 characters
constexpr int kPruneDays = 2;
// The keeper's look at the lock, and the shortest time it keeps the lock from a waiting process.
constexpr auto kKeeperTick = std::chrono::milliseconds(1);
constexpr auto kKeeperShare = std::chrono::milliseconds(4);

// gettid is a system call; a thread's id never changes, except in the child of a fork, which the
// generation below tells apart.
std::atomic<unsigned> gForkGeneration{0};

pid_t currentThreadId() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  thread_local unsigned generation = ~0u;
  thread_local pid_t id = 0;
  const unsigned now = gForkGeneration.load(std::memory_order_relaxed);
  if (generation != now) {
    id = ::gettid();
    generation = now;
  }
  return id;
}

bool isSameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A file root creates in another user's folder is that user's, as if the user had made it.
void giveToFolderOwner(int fd, int folderFd) {
  if (::geteuid() != 0) return;
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0 || folder.st_uid == 0) return;
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) {
    std::fprintf(stderr, "\n Error Set File owner. errno = %s", std::strerror(errno));
  }
}

// Opens the log for appending, creating it when missing; never through a symbolic link, never
// anything but a regular file (O_NONBLOCK keeps a planted FIFO from hanging the open).
UniqueFd openLogFile(const std::string& path) {
  std::string folder, name;
  splitPath(path, &folder, &name);
  if (name.empty()) {
    errno = EISDIR;
    return {};
  }
  const UniqueFd folderFd = openTrustedFolder(folder);
  if (!folderFd) return {};
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd fd(::openat(folderFd.get(), name.c_str(), kFlags));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
      return fd;
    }
    if (errno != ENOENT) return {};
    fd.reset(::openat(folderFd.get(), name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    if (fd) {
      if (::fchmod(fd.get(), 0666) != 0) {
        std::fprintf(stderr, "\n Error Set File permissions. errno = %s", std::strerror(errno));
      }
      giveToFolderOwner(fd.get(), folderFd.get());
      return fd;
    }
    if (errno != EEXIST) return {};  // EEXIST: another writer made it meanwhile; open that one
  }
  return {};
}

bool copyAll(int from, int to) {
  loff_t offset = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, 1 << 20, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // no in-kernel copy between these two: copy by hand from where it stopped
  }
  char block[65536];
  for (;;) {
    const ssize_t n = ::pread(from, block, sizeof block, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    offset += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, block + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Copies the log `name` in `folderFd`, which must be the file `logFd` appends to, to `backupName`.
// The copy gets the log's owner and mode. An existing copy of that name is only reused when it is a
// plain file of its own (not a link, not a second name of another file).
bool copyToBackup(int folderFd, const std::string& name, int logFd, const std::string& backupName) {
  const UniqueFd source(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source || !isSameFile(source.get(), logFd)) return false;
  const UniqueFd backup(
      ::openat(folderFd, backupName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!backup) return false;
  struct stat log {};
  struct stat copy {};
  if (::fstat(logFd, &log) != 0 || ::fstat(backup.get(), &copy) != 0 || !S_ISREG(copy.st_mode) ||
      copy.st_nlink != 1 || ::ftruncate(backup.get(), 0) != 0) {
    return false;
  }
  if (::geteuid() == 0 && ::fchown(backup.get(), log.st_uid, log.st_gid) != 0) return false;
  ::fchmod(backup.get(), log.st_mode & 0777);
  if (copyAll(source.get(), backup.get())) return true;
  ::unlinkat(folderFd, backupName.c_str(), 0);
  return false;
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* name) { setName(name); }

LogTargetDefault::~LogTargetDefault() {
  std::unique_lock lock(writeMutex_);
  stopKeeperAndDropLock(lock);
  if (writeLock_) writeLock_->release();
  writeLock_.reset();
  fd_.reset();
}

uint64_t LogTargetDefault::rotationLimit(int level) {
  if (level == kLogTrace) return 52428800;
  if (level == kLogDebug) return 20971520;
  return 10485760;
}

bool LogTargetDefault::openStream(bool ownStream) {
  std::lock_guard lock(writeMutex_);
  return openStreamLocked(ownStream);
}

bool LogTargetDefault::openStreamLocked(bool ownStream) {
  UniqueFd fd = openLogFile(filePath_);
  if (!ownStream) return static_cast<bool>(fd);
  fd_ = std::move(fd);
  openPath_ = filePath_;
  return static_cast<bool>(fd_);
}

bool LogTargetDefault::open() {
  if (!enabled_) return false;
  if (filePath_.empty()) {
    std::string folder;
    if (!getUserLogsFolder(&folder)) return false;
    filePath_ = folder + "/" + fileName_;
  }
  std::lock_guard lock(writeMutex_);
  if (!openStreamLocked(true)) return false;
  if (!writeLock_) {
    // A lock that cannot be made is not reported here; the target then writes nothing.
    writeLock_ = std::make_unique<InterProcessLock>();
    writeLock_->create(fd_.get(), kLockProjectId);
  }
  lastRotationCheck_ = lastLineTime_ = ::time(nullptr);
  if (!keeper_.joinable()) {
    stopKeeper_ = false;
    keeper_ = std::thread(&LogTargetDefault::keepLock, this);
  }
  if (takeWriteLockLocked()) rotateIfNeeded();
  isOpen_ = true;
  return true;
}

bool LogTargetDefault::close() {
  std::unique_lock lock(writeMutex_);
  stopKeeperAndDropLock(lock);
  fd_.reset();
  if (writeLock_) writeLock_->release();
  writeLock_.reset();
  isOpen_ = false;
  return true;
}

bool LogTargetDefault::takeWriteLockLocked() {
  if (lockHeld_) return true;
  if (!writeLock_ || !writeLock_->lock()) return false;
  lockHeld_ = true;
  heldSince_ = std::chrono::steady_clock::now();
  keeperWake_.notify_one();
  return true;
}

// Gives the cross-process lock back after a tick without lines, or to another process that waits for
// it once this one has held it for a share. Each hand-over costs a wake-up of the other process, during
// which neither writes; on a busy machine that wake-up is long, so a share of a few ticks keeps two
// writers near the speed of one while a waiting writer still gets its turn within milliseconds.
void LogTargetDefault::keepLock() {
  std::unique_lock lock(writeMutex_);
  while (!stopKeeper_) {
    if (!lockHeld_) {
      keeperWake_.wait(lock, [this] { return stopKeeper_ || lockHeld_; });
      continue;
    }
    usedSinceTick_ = false;
    keeperWake_.wait_for(lock, kKeeperTick, [this] { return stopKeeper_; });
    if (stopKeeper_) break;
    if (lockHeld_ && (!usedSinceTick_ || (std::chrono::steady_clock::now() - heldSince_ >= kKeeperShare &&
                                          writeLock_->waiters() > 0))) {
      writeLock_->unlock();
      lockHeld_ = false;
    }
  }
}

void LogTargetDefault::stopKeeperAndDropLock(std::unique_lock<std::mutex>& lock) {
  stopKeeper_ = true;
  keeperWake_.notify_all();
  if (keeper_.joinable()) {
    lock.unlock();
    keeper_.join();
    lock.lock();
  }
  if (lockHeld_) {
    writeLock_->unlock();
    lockHeld_ = false;
  }
}

bool LogTargetDefault::write(int level, const char* tag1, const char* tag2, const char* tag3,
                             const char* tag4, const char* extra1, const char* extra2, const char* fmt,
                             va_list* args, uint64_t timestampMs) {
  if (level < getLevel()) return true;

  // Everything but the time is made before the lock is taken; the time goes in under it, so the
  // file's lines stay in time order.
  char formatted[kMessageBufferSize];
  std::string_view message;
  if (fmt != nullptr && args != nullptr) {
    const int length = std::vsnprintf(formatted, kMessageBufferSize - 1, fmt, *args);
    if (length > 0) message = std::string_view(formatted, std::min<size_t>(length, kMessageBufferSize - 2));
  } else if (fmt != nullptr) {
    message = fmt;
  }
  int shownLevel = level;
  if (holdsAccessToken(message)) {
    message = kTokenSkippedMessage;
    shownLevel = kLogWarn;
  }
  thread_local std::string line;
  line.assign(kLogTimeLength, ' ');
  const long threadId = threadIdSupported_ ? static_cast<int32_t>(currentThreadId()) : 0;
  appendLogColumns(&line, shownLevel, tag1, tag2, tag3, tag4, extra1, extra2, threadId, message);

  std::lock_guard lock(writeMutex_);
  if (!takeWriteLockLocked()) return true;
  usedSinceTick_ = true;
  if (lastLineTime_ - lastRotationCheck_ >= kRotationCheckSeconds && rotateIfNeeded()) {
    lastRotationCheck_ = lastLineTime_;
  }
  stampTimeLocked(timestampMs, line.data());
  writeLine(line.c_str());
  return true;
}

void LogTargetDefault::stampTimeLocked(uint64_t timestampMs, char* out) {
  time_t seconds;
  int milliseconds;
  if (timestampMs != 0) {
    seconds = static_cast<time_t>(timestampMs / 1000);
    milliseconds = static_cast<int>(timestampMs % 1000);
  } else {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
    milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  }
  lastLineTime_ = seconds;
  if (seconds != cachedSecond_) {
    formatLogTime(seconds, 0, cachedTimeText_);
    cachedSecond_ = seconds;
  }
  std::memcpy(out, cachedTimeText_, kLogTimeLength - 3);
  out[kLogTimeLength - 3] = static_cast<char>('0' + milliseconds / 100);
  out[kLogTimeLength - 2] = static_cast<char>('0' + milliseconds / 10 % 10);
  out[kLogTimeLength - 1] = static_cast<char>('0' + milliseconds % 10);
}

bool LogTargetDefault::writeLine(const char* text) {
  if (!fd_ || text == nullptr) return false;
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text), std::strlen(text)}, {&newline, 1}};
  size_t left = parts[0].iov_len + 1;
  iovec* next = parts;
  int count = 2;
  // One writev for the whole line; only a short write (a full disk) needs the loop.
  while (left > 0) {
    const ssize_t n = ::writev(fd_.get(), next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= static_cast<size_t>(n);
    for (size_t done = static_cast<size_t>(n); done > 0 && count > 0;) {
      const size_t step = std::min(done, next->iov_len);
      next->iov_base = static_cast<char*>(next->iov_base) + step;
      next->iov_len -= step;
      done -= step;
      if (next->iov_len == 0) {
        ++next;
        --count;
      }
    }
  }
  return true;
}

bool LogTargetDefault::rotateIfNeeded() {
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) < rotationLimit(getLevel())) return true;

  std::string folder, name;
  splitPath(openPath_, &folder, &name);
  std::string backupFolder, backupName;
  splitPath(logBackupPath(openPath_, ::time(nullptr)), &backupFolder, &backupName);
  const UniqueFd folderFd = openTrustedFolder(folder);
  // The copy keeps the log's inode in place, so every other writer's descriptor stays valid; a
  // failed copy leaves the log as it is.
  if (folderFd && copyToBackup(folderFd.get(), name, fd_.get(), backupName)) truncateFile();
  if (!keepLogsMarkerSet(folder)) pruneOldLogs(kPruneDays);
  return true;
}

bool LogTargetDefault::truncateFile() { return fd_ && ::ftruncate(fd_.get(), 0) == 0; }

void LogTargetDefault::pruneOldLogs(int days) { pruneLogBackups(openPath_, days, ::time(nullptr)); }

}  // namespace qubo
