#pragma once

namespace qubo {

// Log levels are plain signed integers; a target drops a line whose level is below its own.
enum LogLevel : int {
  kLogTrace = 10,
  kLogDebug = 20,
  kLogInfo = 30,
  kLogWarn = 40,
  kLogError = 50,
  kLogFatal = 60,
  kLogNone = 70,
};

// The level's name as it appears in a line: "TRACE" ... "NONE", "ALL" for any other value.
const char* logLevelName(int level);

}  // namespace qubo
