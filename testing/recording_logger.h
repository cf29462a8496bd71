#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/logger.h"

namespace zov::testing {

// A logger that keeps every line it is given, as "<level> <text>", instead of writing it anywhere.
// Thread-safe.
class RecordingLogger : public qubo::Logger {
 public:
  RecordingLogger() : qubo::Logger("RecordingLogger") {}

  void vlog(int level, const char*, const char*, const char* fmt, va_list args) override {
    if (fmt == nullptr) return;
    char line[4096];
    std::vsnprintf(line, sizeof line, fmt, args);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + line);
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Every line, one per row.
  std::string all() const {
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    return text;
  }
  // True when some line is exactly `line` ("<level> <text>").
  bool has(const std::string& line) const {
    for (const std::string& kept : lines()) {
      if (kept == line) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace zov::testing
