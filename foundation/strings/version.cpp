/*
 * Parses dotted version text into four numbers, compares such arrays entry by entry, and formats
 * three numbers back into dotted text.
 */
#include "foundation/strings/version.h"

#include <cstdio>
#include <vector>

#include "foundation/strings/string_utils.h"

namespace qubo {

bool parseVersion(const std::string& text, int32_t (&version)[4]) {
  std::vector<std::string> parts;
  splitString(parts, text, ".");
  // Parts beyond the fourth are ignored and missing parts leave their entry as it was; "1.x"
  // stores 1 and then 0.
  for (size_t i = 0; i < parts.size() && i < 4; ++i) version[i] = stringToInt(parts[i]);
  return true;
}

int compareVersion(const int32_t (&a)[4], const int32_t (&b)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

bool versionToString(const int32_t (&version)[3], std::string& text) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d", version[0], version[1], version[2]);
  text = buffer;
  return true;
}

}  // namespace qubo
