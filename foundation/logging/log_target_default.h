#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/logging/inter_process_lock.h"
#include "foundation/logging/log_target_base.h"
#include "platform/unique_fd.h"

namespace qubo {

// The file target: appends one formatted, flushed line per accepted call to its log file, under an
// InterProcessLock shared with every other process that writes the same file, so lines of all threads
// and processes never interleave. The file is checked for size at open and then at most every 900
// seconds of logging; an oversized file is copied to "<stem> YYYY-MM-DD HH-MM-SS.<ext>" beside it and
// emptied in place (its inode stays, so other writers keep appending), and old copies are pruned.
//
// The lock is taken per line as far as other processes can tell, but a process that keeps logging does
// not give it back after every line: its lock keeper thread gives it back once the target has been idle
// for a tick (1 ms), or to another process that waits for it once this one has held it for 4 ms, so a
// busy writer pays one system call per line instead of three, and two busy writers hand the lock over
// a few hundred times a second rather than a thousand. A process that dies holding it loses it to the
// kernel's undo.
//
// Threads: write() runs on any thread, also while open(), close(), configure() or setLevel() run; those
// set-up calls are not to run at the same time as each other. Nothing is reported to a logging caller:
// a line below the level, without a lock, or without a file is dropped.
//
// Files: the log is never reached through a symbolic link in its last component, nor through one in a
// folder that someone other than root or this process's user could have planted. A new file gets mode
// 0666 on its descriptor; one that root creates in another user's folder is given to that user.
class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char* name);
  ~LogTargetDefault() override;

  bool open() override;
  bool close() override;
  bool write(int level, const char* tag1, const char* tag2, const char* tag3, const char* tag4,
             const char* extra1, const char* extra2, const char* fmt, va_list* args,
             uint64_t timestampMs) override;
  // Size limit of the rotation check for a target at `level`.
  static uint64_t rotationLimit(int level);

 protected:
  bool openStream(bool ownStream) override;
  // Appends `text` and a newline to the file in one write; write() calls it with its locks held.
  virtual bool writeLine(const char* text);

  // Size check, rotation and pruning; the caller holds the write lock.
  bool rotateIfNeeded();
  // Empties the log file in place.
  bool truncateFile();
  // Removes this log's rotated copies older than `days` days, keeping the `days` newest recent ones.
  void pruneOldLogs(int days);

 private:
  bool openStreamLocked(bool ownStream);
  void stampTimeLocked(uint64_t timestampMs, char* out);
  bool takeWriteLockLocked();
  void keepLock();
  void stopKeeperAndDropLock(std::unique_lock<std::mutex>& lock);

  std::mutex writeMutex_;
  zov::platform::UniqueFd fd_;                       // guarded by writeMutex_
  std::string openPath_;                             // guarded by writeMutex_: the path fd_ was opened on
  std::unique_ptr<InterProcessLock> writeLock_;      // guarded by writeMutex_
  const bool threadIdSupported_ = true;              // Linux always has gettid
  int64_t lastRotationCheck_ = 0;                    // guarded by writeMutex_
  int64_t lastLineTime_ = 0;                         // guarded by writeMutex_
  time_t cachedSecond_ = -1;                         // guarded by writeMutex_
  char cachedTimeText_[24] = {};                     // guarded by writeMutex_
  bool lockHeld_ = false;                            // guarded by writeMutex_: this process holds writeLock_
  bool usedSinceTick_ = false;                       // guarded by writeMutex_
  std::chrono::steady_clock::time_point heldSince_;  // guarded by writeMutex_: when lockHeld_ was set
  bool stopKeeper_ = false;                          // guarded by writeMutex_
  std::condition_variable keeperWake_;               // with writeMutex_
  std::thread keeper_;  // started by open(), joined by close() and the destructor
};

}  // namespace qubo
