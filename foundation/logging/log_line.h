#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qubo {

// The pieces of one log line:
//   "MM/DD/YY HH:MM:SS:mmm | [LEVEL] | tag1 | tag2 | tag3 | tag4 | extra1 | extra2 | tid | message"
// The time is local time in a fixed layout whatever the process locale, always kLogTimeLength bytes.
inline constexpr size_t kLogTimeLength = 21;
inline constexpr const char* kLogSeparator = " | ";
inline constexpr const char* kTokenSkippedMessage = "Found access/device token. Log skipped.";

// Writes the kLogTimeLength characters of the time (no NUL) to `out`.
void formatLogTime(time_t seconds, int milliseconds, char* out);

// Whether `message` may hold an access token: an "eyJ" with ".eyJ" somewhere from it on. Such a
// message is never written; kTokenSkippedMessage is written at WARN in its place.
bool holdsAccessToken(std::string_view message);

// Appends the line after the time (starting with the separator) to `line`; null columns are empty.
void appendLogColumns(std::string* line, int level, const char* tag1, const char* tag2, const char* tag3,
                      const char* tag4, const char* extra1, const char* extra2, long threadId,
                      std::string_view message);

}  // namespace qubo
