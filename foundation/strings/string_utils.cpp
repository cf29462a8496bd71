/*
 * Small string and number helpers: copies, decimal formatting through snprintf, a clamped
 * string-to-int reading, errno text, splitting at a whole delimiter, and prepending a "key:value"
 * pair to a comma-separated list. None of them keep state; the copy and format functions always
 * return true.
 */
#include "foundation/strings/string_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qubo {

bool copyString(const std::string& source, std::string& destination) {
  destination = source;
  return true;
}

bool copyStringInto(const std::string& source, std::string& destination) {
  destination.assign(source);
  return true;
}

std::string makeStringCopy(const std::string& source) {
  std::string copy;
  copyStringInto(source, copy);
  return copy;
}

bool intToString(int32_t value, std::string& text) {
  text = formatInt(value);
  return true;
}

std::string formatInt(int32_t value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

bool int64ToString(int64_t value, std::string& text) {
  char buffer[32];
  // The cast to long long matches %lld whatever type int64_t is defined as.
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  text = buffer;
  return true;
}

int stringToInt(const std::string& text) {
  // atoi's reading, without its undefined result on overflow.
  const int savedErrno = errno;
  // On overflow strtoll saturates and sets ERANGE. errno is restored so callers see it unchanged,
  // and the clamps below then bring "99999999999" to INT_MAX.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  errno = savedErrno;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string getErrorString(int errorNumber) {
  // -1 selects the errno current at the call; any other value is used as given.
  const int number = errorNumber == -1 ? errno : errorNumber;
  char buffer[256];
  // The result is used as a pointer, which is the GNU form of strerror_r; the text may or may not
  // be in buffer.
  const char* text = ::strerror_r(number, buffer, sizeof buffer);
  return "Error " + std::to_string(number) + " " + (text ? text : "");
}

int splitString(std::vector<std::string>& parts, const std::string& text, const std::string& delimiter) {
  parts.clear();
  if (text.empty() || delimiter.empty()) return 0;
  size_t start = 0;
  // "a,,b," split at "," gives "a", "", "b" and then the trailing "" from the push after the loop,
  // 4 parts.
  for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
    parts.push_back(text.substr(start, found - start));
    start = found + delimiter.size();
  }
  parts.push_back(text.substr(start));
  return static_cast<int>(parts.size());
}

void appendKeyValue(const std::string& key, int32_t value, std::string& list) {
  std::string valueText;
  intToString(value, valueText);
  if (!list.empty()) valueText += ",";
  // The pair goes in front: key "y", value 2 and list "x:1" give "y:2,x:1"; with an empty list it
  // is just "y:2".
  list = key + ":" + valueText + list;
}

}  // namespace qubo
