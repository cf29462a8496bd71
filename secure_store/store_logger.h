#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/logging/logger.h"

namespace qubo {
class LogTargetDefault;
}

namespace zor {

class InterProcessLogLock;

// The store library's process-wide logger: "Pelvo.log" in the console user's Logs folder (target
// "RVK"), each level gated by a flag that `init` sets from a verbosity, each line written under the
// cross-process InterProcessLogLock (a line that cannot get it within its wait is dropped). Categories
// (fourth column): "ZOR", "Native-Utils", "CryptEngine". Never give it a key or a stored value.
//
// Threads: any thread may log; lines of one process are serialised by `writeMutex_`. Set-up fields
// (columns) are written by `init` under `writeMutex_` too. The flags are atomics, only ever set.
class Logger : public qubo::Logger {
 public:
  static Logger& instance();

  void init(int verbosity, const char* component, const char* firstColumn);

  void logTrace(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);
  void logDebug(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);
  void logInfo(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);
  void logWarn(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);
  void logError(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);
  void logFatal(const char* category, const char* format, ...) ZOV_PRINTF(3, 4);

  // One ready line to the framework under the cross-process lock; false when the lock was not had.
  bool write(int level, const char* first, const char* second, const char* third, const char* fourth,
             const char* a, const char* b, const char* message);

  static constexpr const char* kBuildVersion = "9.0.1.57";
  static constexpr size_t kMessageBuffer = 1023;

 private:
  Logger();
  ~Logger() override;
  void vwrite(int level, std::atomic<bool>& flag, const char* category, const char* format, va_list args)
      ZOV_PRINTF(5, 0);

  std::unique_ptr<qubo::LogTargetDefault> target_;
  std::unique_ptr<InterProcessLogLock> lock_;
  std::atomic<bool> trace_{false}, debug_{false}, info_{false}, warn_{false}, error_{false}, fatal_{false};
  std::mutex writeMutex_;
  std::string first_;           // guarded by writeMutex_
  std::string second_ = "RVK";  // guarded by writeMutex_
  std::string third_;           // guarded by writeMutex_
};

}  // namespace zor
