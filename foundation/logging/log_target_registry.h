#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/logging/logger.h"

namespace qubo {

class LogTargetBase;

// The process-wide map from a target name to the targets registered under it, in registration
// order. It does not own the targets: whoever registers a target unregisters and deletes it.
// `dispatch` calls run in parallel with each other; registering or unregistering waits until the
// writes in progress have finished, so a target is never written after its last unregistration. A
// target opens before and closes after the registry's own lock, so a target that waits (for its file's
// cross-process lock, or a rotation) never holds up the other logs of the process.
class LogTargetRegistry {
 public:
  static LogTargetRegistry& getInstance();

  // Calls the target's open(); lists and counts the pointer once per name. False when null or
  // when open() fails (nothing listed then).
  bool registerTarget(LogTargetBase* target);
  // True for an unknown name; false for a null target, an empty list or a pointer not listed;
  // otherwise drops one reference and returns close()'s result when it was the last, else true.
  bool unregisterTarget(LogTargetBase* target);

  // Hands one line to every target of `name`. `timestampMs` is milliseconds since 1970, 0 = now.
  void dispatch(const char* name, int level, const char* tag1, const char* tag2, const char* tag3,
                const char* tag4, const char* extra1, const char* extra2, const char* fmt, va_list args,
                uint64_t timestampMs) ZOV_PRINTF(10, 0);
  // The same for a message that is already formatted: written unchanged, no '%' expansion.
  void dispatchFormatted(const char* name, int level, const char* tag1, const char* tag2, const char* tag3,
                         const char* tag4, const char* extra1, const char* extra2, const char* message,
                         uint64_t timestampMs);

 private:
  LogTargetRegistry() = default;

  std::shared_mutex mutex_;
  std::map<std::string, std::vector<LogTargetBase*>, std::less<>> targets_;  // guarded by mutex_
};

}  // namespace qubo
