#pragma once

#include <cstdarg>
#include <string>

#define ZOV_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace qubo {

class LogTargetRegistry;

// The base every logger derives from; it holds nothing.
class AbstractLogger {
 public:
  virtual ~AbstractLogger() = default;
};

// A named front end that writes nothing itself: each call hands the line, with the logger's four
// tags, to the process-wide LogTargetRegistry, which passes it to every target registered under
// the logger's name. A logger whose name has no target writes nowhere. Safe to call from any
// thread; the object itself is immutable after construction.
//
// Null arguments: the plain calls drop a null `fmt` and print a null `extra` as an empty column;
// the `...In` calls also drop a null `component` and (warnIn, errorIn, fatalIn) a null `extra1`.
class Logger : public AbstractLogger {
 public:
  Logger(const char* name, const char* tag1, const char* tag2, const char* tag3, const char* tag4);
  explicit Logger(const char* name);

  virtual void trace(const char* fmt, ...) ZOV_PRINTF(2, 3);
  virtual void debug(const char* fmt, ...) ZOV_PRINTF(2, 3);
  virtual void info(const char* fmt, ...) ZOV_PRINTF(2, 3);
  virtual void warn(const char* extra1, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void error(const char* extra1, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void fatal(const char* extra1, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void log(int level, const char* extra1, const char* extra2, const char* fmt, ...) ZOV_PRINTF(5, 6);
  // Every line of trace ... log passes through here, so a subclass that replaces it sees them all.
  virtual void vlog(int level, const char* extra1, const char* extra2, const char* fmt, va_list args)
      ZOV_PRINTF(5, 0);

  // Component variants: `component` replaces tag4 for this one line.
  virtual void traceIn(const char* component, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void debugIn(const char* component, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void infoIn(const char* component, const char* fmt, ...) ZOV_PRINTF(3, 4);
  virtual void warnIn(const char* component, const char* extra1, const char* fmt, ...) ZOV_PRINTF(4, 5);
  virtual void errorIn(const char* component, const char* extra1, const char* fmt, ...) ZOV_PRINTF(4, 5);
  virtual void fatalIn(const char* component, const char* extra1, const char* fmt, ...) ZOV_PRINTF(4, 5);

  const std::string& name() const { return name_; }
  const std::string& tag4() const { return tag4_; }

 private:
  void dispatchIn(int level, const char* component, const char* extra1, const char* fmt, va_list args)
      ZOV_PRINTF(5, 0);

  LogTargetRegistry* registry_;
  std::string tag1_;
  std::string tag2_;
  std::string tag3_;
  std::string tag4_;
  std::string name_;
};

}  // namespace qubo
