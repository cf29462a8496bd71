/*
 * Checks that utilsLog hands its level, both columns and the formatted message to Logger::vlog,
 * with the sub-component first and the component second, and that a null logger still returns 0.
 * RecordingLogger overrides vlog and keeps each call as a Line, so a test makes one call and
 * compares the stored fields.
 */
#include "foundation/threads/utils_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/logging/log_level.h"

namespace qubo {
namespace {

// Records what reaches the generic log operation, the one entry the bridge uses.
class RecordingLogger : public Logger {
 public:
  RecordingLogger() : Logger("UtilsLogTest") {}

  struct Line {
    int level;
    std::string extra1;
    std::string extra2;
    std::string message;
  };

  // Formats into a fixed 512-byte buffer, and vsnprintf truncates anything longer. A null column
  // is stored as an empty string, so the tests compare with plain string equality.
  void vlog(int level, const char* extra1, const char* extra2, const char* fmt, va_list args) override {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    lines.push_back({level, extra1 ? extra1 : "", extra2 ? extra2 : "", buffer});
  }

  std::vector<Line> lines;
};

TEST(UtilsLogTest, SubComponentIsFirstColumnComponentSecond) {
  RecordingLogger logger;
  EXPECT_EQ(utilsLog(&logger, kLogError, "CommandLineParser", "parse", "The argument %s already %s", "--a",
                     "sepecified"),
            0);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0].level, kLogError);
  EXPECT_EQ(logger.lines[0].extra1, "parse");
  EXPECT_EQ(logger.lines[0].extra2, "CommandLineParser");
  EXPECT_EQ(logger.lines[0].message, "The argument --a already sepecified");
}

TEST(UtilsLogTest, ArgumentsOfEveryWidthReachTheLogger) {
  RecordingLogger logger;
  // Mixes int, long long, C string and double, so any argument read at the wrong width would
  // garble the ones after it; 1LL << 40 prints as 1099511627776.
  utilsLog(&logger, kLogDebug, "c", "", "%d|%lld|%s|%.3f", -7, 1LL << 40, "x", 0.5);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0].message, "-7|1099511627776|x|0.500");
}

TEST(UtilsLogTest, WithoutLoggerTheMessageIsDiscarded) {
  EXPECT_EQ(utilsLog(nullptr, kLogFatal, "c", "s", "%s", "dropped"), 0);
}

}  // namespace
}  // namespace qubo
