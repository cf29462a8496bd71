/*
 * Each call becomes exactly one dispatch on the process-wide registry, and nothing is written
 * here. The constructor copies the name and four tags into owned strings and binds the registry
 * singleton once. trace through fatal and log drop a null format, turn null extras into empty
 * columns and go through the virtual vlog. The ...In calls skip vlog: they go through the private
 * dispatchIn, which puts the component in tag4's column. logLevelName maps the level constants to
 * the names shown in a line.
 */
#include "foundation/logging/logger.h"

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_registry.h"

namespace qubo {
namespace {

// Turns a null pointer into an empty string, so every stored tag and the name give a non-null
// c_str() to dispatch.
std::string orEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// The tags and name are copied, so the caller's strings may go away once the constructor returns;
// the registry is looked up only here.
Logger::Logger(const char* name, const char* tag1, const char* tag2, const char* tag3, const char* tag4)
    : registry_(&LogTargetRegistry::getInstance()),
      tag1_(orEmpty(tag1)),
      tag2_(orEmpty(tag2)),
      tag3_(orEmpty(tag3)),
      tag4_(orEmpty(tag4)),
      name_(orEmpty(name)) {}

// All four tags become empty columns.
Logger::Logger(const char* name) : Logger(name, nullptr, nullptr, nullptr, nullptr) {}

// The null check runs before va_start, and its return leaves the calling member function. va_start
// needs fmt to be that function's last named parameter. extra2 is always empty on this path.
#define ZOV_FORWARD_TO_VLOG(level, extra1) \
  if (fmt == nullptr) return;              \
  va_list args;                            \
  va_start(args, fmt);                     \
  vlog(level, extra1, "", fmt, args);      \
  va_end(args)

void Logger::trace(const char* fmt, ...) { ZOV_FORWARD_TO_VLOG(kLogTrace, ""); }
void Logger::debug(const char* fmt, ...) { ZOV_FORWARD_TO_VLOG(kLogDebug, ""); }
void Logger::info(const char* fmt, ...) { ZOV_FORWARD_TO_VLOG(kLogInfo, ""); }
// Unlike warnIn, a null extra1 is still written, as an empty column.
void Logger::warn(const char* extra1, const char* fmt, ...) {
  ZOV_FORWARD_TO_VLOG(kLogWarn, extra1 ? extra1 : "");
}
void Logger::error(const char* extra1, const char* fmt, ...) {
  ZOV_FORWARD_TO_VLOG(kLogError, extra1 ? extra1 : "");
}
void Logger::fatal(const char* extra1, const char* fmt, ...) {
  ZOV_FORWARD_TO_VLOG(kLogFatal, extra1 ? extra1 : "");
}
#undef ZOV_FORWARD_TO_VLOG

// Accepts any int level; one that is not a known constant is written as ALL (level 45 gives
// "[ALL]").
void Logger::log(int level, const char* extra1, const char* extra2, const char* fmt, ...) {
  if (fmt == nullptr) return;
  va_list args;
  va_start(args, fmt);
  vlog(level, extra1 ? extra1 : "", extra2 ? extra2 : "", fmt, args);
  va_end(args);
}

// The format is checked again because a caller or subclass can reach vlog directly. Timestamp 0
// tells the registry to stamp the line with the current time.
void Logger::vlog(int level, const char* extra1, const char* extra2, const char* fmt, va_list args) {
  if (fmt == nullptr) return;
  registry_->dispatch(name_.c_str(), level, tag1_.c_str(), tag2_.c_str(), tag3_.c_str(), tag4_.c_str(),
                      extra1 ? extra1 : "", extra2 ? extra2 : "", fmt, args, 0);
}

// Does no null checks of its own; its callers do. The component replaces tag4 only for this line,
// and extra2 is always empty.
void Logger::dispatchIn(int level, const char* component, const char* extra1, const char* fmt, va_list args) {
  registry_->dispatch(name_.c_str(), level, tag1_.c_str(), tag2_.c_str(), tag3_.c_str(), component, extra1,
                      "", fmt, args, 0);
}

// Unlike ZOV_FORWARD_TO_VLOG it has no null check, so each caller tests its pointers first.
#define ZOV_FORWARD_IN(level, extra1)              \
  va_list args;                                    \
  va_start(args, fmt);                             \
  dispatchIn(level, component, extra1, fmt, args); \
  va_end(args)

// None of the ...In calls pass through vlog, so a subclass that overrides vlog does not see these
// lines.
void Logger::traceIn(const char* component, const char* fmt, ...) {
  if (component == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogTrace, "");
}
void Logger::debugIn(const char* component, const char* fmt, ...) {
  if (component == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogDebug, "");
}
void Logger::infoIn(const char* component, const char* fmt, ...) {
  if (component == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogInfo, "");
}
// A null extra1 drops the whole line here, while warn writes it as an empty column.
void Logger::warnIn(const char* component, const char* extra1, const char* fmt, ...) {
  if (component == nullptr || extra1 == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogWarn, extra1);
}
void Logger::errorIn(const char* component, const char* extra1, const char* fmt, ...) {
  if (component == nullptr || extra1 == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogError, extra1);
}
void Logger::fatalIn(const char* component, const char* extra1, const char* fmt, ...) {
  if (component == nullptr || extra1 == nullptr || fmt == nullptr) return;
  ZOV_FORWARD_IN(kLogFatal, extra1);
}
#undef ZOV_FORWARD_IN

// Only exact matches name a level; any other value, such as 0 or 31, gives "ALL".
const char* logLevelName(int level) {
  switch (level) {
    case kLogTrace:
      return "TRACE";
    case kLogDebug:
      return "DEBUG";
    case kLogInfo:
      return "INFO";
    case kLogWarn:
      return "WARN";
    case kLogError:
      return "ERROR";
    case kLogFatal:
      return "FATAL";
    case kLogNone:
      return "NONE";
    default:
      return "ALL";
  }
}

}  // namespace qubo
