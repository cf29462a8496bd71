/*
 * Builds the pieces of one log line by hand. formatLogTime writes a fixed-width local time from
 * two-digit fields, holdsAccessToken decides whether a message must be replaced, and
 * appendLogColumns appends the level, tag, thread-id and message columns to the caller's string,
 * each column led by the separator.
 */
#include "foundation/logging/log_line.h"

#include <charconv>
#include <cstring>

#include "foundation/logging/log_level.h"

namespace qubo {

namespace {

// Writes only the last two decimal digits of the value, so 7 gives "07" and 123 gives "23".
void put2(char* out, int value) {
  out[0] = static_cast<char>('0' + (value / 10) % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void formatLogTime(time_t seconds, int milliseconds, char* out) {
  // The layout "%m/%d/%y %H:%M:%S" spelled out, so a locale set by a toolkit never changes it.
  struct tm local {};
  // When localtime_r fails, every field is zero, so the month prints as 01 and the other fields as
  // 00 instead of leaving the buffer part-written.
  if (::localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof local);
  put2(out, local.tm_mon + 1);
  out[2] = '/';
  put2(out + 3, local.tm_mday);
  out[5] = '/';
  // tm_year counts from 1900, and the double modulo keeps the digits non-negative. For example,
  // tm_year 126 gives 26, and -1 gives (-1 + 100) % 100 = 99.
  put2(out + 6, (local.tm_year % 100 + 100) % 100);
  out[8] = ' ';
  put2(out + 9, local.tm_hour);
  out[11] = ':';
  put2(out + 12, local.tm_min);
  out[14] = ':';
  put2(out + 15, local.tm_sec);
  out[17] = ':';
  // A negative count prints as 000, and 1007 wraps to 007. The hundreds digit is written alone,
  // then put2 adds tens and units, so 7 becomes "007".
  const int ms = milliseconds < 0 ? 0 : milliseconds % 1000;
  out[18] = static_cast<char>('0' + ms / 100);
  put2(out + 19, ms % 100);
}

bool holdsAccessToken(std::string_view message) {
  // The ".eyJ" search starts at the first "eyJ". So ".eyJ" alone is false, because its own "eyJ"
  // is the first one and nothing follows it, while "xeyJ.eyJ" is true.
  const size_t first = message.find("eyJ");
  return first != std::string_view::npos && message.find(".eyJ", first) != std::string_view::npos;
}

void appendLogColumns(std::string* line, int level, const char* tag1, const char* tag2, const char* tag3,
                      const char* tag4, const char* extra1, const char* extra2, long threadId,
                      std::string_view message) {
  // Every column, even an empty one, is the separator plus its text, so null tags still leave " |
  // | " in the line.
  auto column = [line](std::string_view text) {
    line->append(kLogSeparator);
    line->append(text);
  };
  auto orEmpty = [](const char* text) { return text ? std::string_view(text) : std::string_view(); };
  line->append(kLogSeparator);
  line->push_back('[');
  line->append(logLevelName(level));
  line->push_back(']');
  column(orEmpty(tag1));
  column(orEmpty(tag2));
  column(orEmpty(tag3));
  column(orEmpty(tag4));
  column(orEmpty(extra1));
  column(orEmpty(extra2));
  char digits[24];
  // A 64-bit long needs at most 20 characters with its sign, so the 24-byte buffer always fits and
  // the returned pointer marks the end of the digits.
  const auto end = std::to_chars(digits, digits + sizeof digits, threadId).ptr;
  column(std::string_view(digits, static_cast<size_t>(end - digits)));
  column(message);
}

}  // namespace qubo
