/*
 * Runs the store's single logger. The first instance() call builds it, which creates the
 * cross-process lock and registers an info-level "Pelvo.log" target under "RVK". init maps a
 * verbosity to a target level, turns on the matching level flags and may write two banner lines.
 * Each log method checks its flag, formats into a fixed buffer, copies the column strings under
 * writeMutex_ and hands the line to write. write takes writeMutex_ again and then the
 * cross-process lock around the registry dispatch.
 */
#include "secure_store/store_logger.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "secure_store/inter_process_log_lock.h"

namespace zor {

Logger& Logger::instance() {
  // Constructed on first use (thread-safe); destroyed at exit, after which nothing logs.
  static Logger logger;
  return logger;
}

Logger::Logger() : qubo::Logger("RVK") {
  // The Logs folder is made for the console user by the target's configure (no ~/Library here).
  lock_ = std::make_unique<InterProcessLogLock>();
  lock_->create();
  target_ = std::make_unique<qubo::LogTargetDefault>("RVK");
  target_->setLevel(qubo::kLogInfo);
  target_->configure("Pelvo.log", "");
  // The target is registered only after setLevel and configure, so the registry never holds it
  // without its file and level.
  qubo::LogTargetRegistry::getInstance().registerTarget(target_.get());
}

Logger::~Logger() {
  // Holding writeMutex_ waits for any line in flight, so no write uses the lock or the target
  // while they are closed and unregistered.
  std::lock_guard<std::mutex> guard(writeMutex_);
  lock_->close();
  qubo::LogTargetRegistry::getInstance().unregisterTarget(target_.get());
  target_.reset();
}

void Logger::init(int verbosity, const char* component, const char* firstColumn) {
  // Verbosity 1 to 6 picks a level from this table; for example, 4 gives 30. Any other verbosity
  // keeps the target's current level.
  static const int kLevels[] = {60, 50, 40, 30, 20, 10};
  if (verbosity >= 1 && verbosity <= 6) target_->setLevel(kLevels[verbosity - 1]);
  const int level = target_->getLevel();
  // Each flag whose threshold the level reaches is set. Level 30 sets info, warn, error and fatal
  // but leaves debug and trace off.
  if (level <= 10) trace_ = debug_ = true;
  if (level <= 20) debug_ = true;
  if (level <= 30) info_ = true;
  if (level <= 40) warn_ = true;
  if (level <= 50) error_ = true;
  if (level <= 60) fatal_ = true;
  // The columns are copied under the mutex and written after it is released, because write locks
  // the same non-recursive std::mutex and would deadlock.
  std::string first, second, third;
  {
    std::lock_guard<std::mutex> guard(writeMutex_);
    if (component != nullptr) third_ = component;
    if (firstColumn != nullptr) first_ = firstColumn;
    first = first_;
    second = second_;
    third = third_;
  }
  // A null component writes no banner, though a non-null firstColumn has already been stored
  // above.
  if (component == nullptr) return;
  char line[kMessageBuffer];
  std::snprintf(line, sizeof line, "Build Version - %s", kBuildVersion);
  // The component fills both the third and the fourth column of the banner lines.
  write(qubo::kLogInfo, first.c_str(), second.c_str(), third.c_str(), third.c_str(), "", "", line);
  std::snprintf(line, sizeof line, "Logging Level verbosity Set  to %d", verbosity);
  write(qubo::kLogInfo, first.c_str(), second.c_str(), third.c_str(), third.c_str(), "", "", line);
}

bool Logger::write(int level, const char* first, const char* second, const char* third, const char* fourth,
                   const char* a, const char* b, const char* message) {
  std::lock_guard<std::mutex> guard(writeMutex_);
  if (!lock_->lock()) return false;
  qubo::LogTargetRegistry::getInstance().dispatchFormatted("RVK", level, first, second, third, fourth, a, b,
                                                           message, 0);
  return lock_->unlock();
}

void Logger::vwrite(int level, std::atomic<bool>& flag, const char* category, const char* format,
                    va_list args) {
  // A disabled level returns before any formatting work.
  if (!flag.load() || format == nullptr) return;
  char message[kMessageBuffer];
  // Longer output is cut: a 1500-character message keeps 1022 characters plus the terminating NUL.
  std::vsnprintf(message, sizeof message, format, args);
  std::string first, second, third;
  {
    std::lock_guard<std::mutex> guard(writeMutex_);
    first = first_;
    second = second_;
    third = third_;
  }
  // A null category becomes an empty fourth column.
  write(level, first.c_str(), second.c_str(), third.c_str(), category ? category : "", "", "", message);
}

// Each generated method turns its variadic arguments into a va_list for vwrite, gated by its own
// level flag.
#define ZOR_LOG_METHOD(name, level, flag)                            \
  void Logger::name(const char* category, const char* format, ...) { \
    va_list args;                                                    \
    va_start(args, format);                                          \
    vwrite(level, flag, category, format, args);                     \
    va_end(args);                                                    \
  }
ZOR_LOG_METHOD(logTrace, qubo::kLogTrace, trace_)
ZOR_LOG_METHOD(logDebug, qubo::kLogDebug, debug_)
ZOR_LOG_METHOD(logInfo, qubo::kLogInfo, info_)
ZOR_LOG_METHOD(logWarn, qubo::kLogWarn, warn_)
ZOR_LOG_METHOD(logError, qubo::kLogError, error_)
ZOR_LOG_METHOD(logFatal, qubo::kLogFatal, fatal_)
#undef ZOR_LOG_METHOD

}  // namespace zor
