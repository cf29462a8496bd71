/*
 * Keeps the process-wide map from target name to the targets registered under that name, and hands
 * each log call to all of them. Registration opens a target before taking the map's lock, and
 * unregistration closes it only after releasing that lock, so a wait on one file's cross-process
 * lock never holds up other names. Dispatch takes the lock shared, so log calls run concurrently,
 * while register and unregister take it exclusively. addRef and release count each target's
 * listings, and unregisterTarget closes a target when its count reaches zero.
 */
#include "foundation/logging/log_target_registry.h"

#include <algorithm>
#include <mutex>

#include "foundation/logging/log_target_base.h"

namespace qubo {

LogTargetRegistry& LogTargetRegistry::getInstance() {
  static LogTargetRegistry* instance = new LogTargetRegistry();  // lives until exit, past static dtors
  return *instance;
}

bool LogTargetRegistry::registerTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  // Opening may wait for the file's cross-process lock and rotate the file: never while the other
  // logs of this process wait for the registry.
  if (!target->open()) return false;
  std::unique_lock lock(mutex_);
  auto& list = targets_[target->getName()];
  // A repeated registration still reopens the target, but it adds no second entry or reference.
  if (std::find(list.begin(), list.end(), target) == list.end()) {
    target->addRef();
    list.push_back(target);
  }
  return true;
}

bool LogTargetRegistry::unregisterTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  {
    std::unique_lock lock(mutex_);
    const auto found = targets_.find(target->getName());
    // An unknown name counts as already done; a known name that lacks this target is reported as a
    // failure.
    if (found == targets_.end()) return true;
    auto& list = found->second;
    const auto listed = std::find(list.begin(), list.end(), target);
    if (listed == list.end()) return false;
    list.erase(listed);
    target->release();
    // Other references remain, so the target stays open.
    if (target->getRefCount() != 0) return true;
  }
  // No dispatch reaches the target any more; closing it may wait for its cross-process lock.
  return target->close();
}

void LogTargetRegistry::dispatch(const char* name, int level, const char* tag1, const char* tag2,
                                 const char* tag3, const char* tag4, const char* extra1, const char* extra2,
                                 const char* fmt, va_list args, uint64_t timestampMs) {
  if (name == nullptr) return;
  std::shared_lock lock(mutex_);
  const auto found = targets_.find(std::string_view(name));
  if (found == targets_.end()) return;
  for (LogTargetBase* target : found->second) {
    // write() consumes the va_list, so each target gets its own copy; reading `args` again after
    // one target has used it is undefined.
    va_list copy;
    va_copy(copy, args);
    target->write(level, tag1, tag2, tag3, tag4, extra1, extra2, fmt, &copy, timestampMs);
    va_end(copy);
  }
}

void LogTargetRegistry::dispatchFormatted(const char* name, int level, const char* tag1, const char* tag2,
                                          const char* tag3, const char* tag4, const char* extra1,
                                          const char* extra2, const char* message, uint64_t timestampMs) {
  if (name == nullptr) return;
  std::shared_lock lock(mutex_);
  const auto found = targets_.find(std::string_view(name));
  if (found == targets_.end()) return;
  for (LogTargetBase* target : found->second) {
    // The finished message takes the place of the format, and the argument list is null.
    target->write(level, tag1, tag2, tag3, tag4, extra1, extra2, message, nullptr, timestampMs);
  }
}

}  // namespace qubo
