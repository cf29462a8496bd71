#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace qubo {

// One log destination, registered in the LogTargetRegistry under its name. The registry needs
// only the name, open/close/write and the reference count. The reference count is changed under
// `mutex_`; configure, setLevel, open and close are set-up calls that callers keep apart from
// writes of the same target.
class LogTargetBase {
 public:
  LogTargetBase();
  virtual ~LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  bool setName(const char* name);
  const std::string& getName() const { return name_; }

  // Stores `level`, then lets the marker files in the console user's log folder lower it.
  void setLevel(int level);
  int getLevel() const { return level_.load(std::memory_order_relaxed); }

  // Chooses the log file (name and folder; either may be null or empty) and test-opens it.
  bool configure(const char* fileName, const char* folder);

  void addRef();
  void release();
  int getRefCount() const;

  virtual bool open() = 0;
  virtual bool close() = 0;
  // One line. `args` null means `fmt` is an already formatted message, written unchanged.
  // `timestampMs`: milliseconds since 1970, 0 for now.
  virtual bool write(int level, const char* tag1, const char* tag2, const char* tag3, const char* tag4,
                     const char* extra1, const char* extra2, const char* fmt, va_list* args,
                     uint64_t timestampMs) = 0;

  const std::string& fileName() const { return fileName_; }
  const std::string& filePath() const { return filePath_; }

 protected:
  // Opens (creating when missing) `filePath_` for appending into the target's file; implemented by
  // the concrete target, which owns the stream.
  virtual bool openStream(bool ownStream) = 0;

  std::string name_;
  const std::string separator_ = " | ";
  std::string fileName_ = "QUBO.log";
  std::string filePath_;
  std::atomic<int> level_{30};
  std::atomic<bool> enabled_{true};
  std::atomic<bool> isOpen_{false};

 private:
  mutable std::mutex mutex_;
  int refCount_ = 0;  // guarded by mutex_
};

}  // namespace qubo
