#pragma once

#include <cstdint>
#include <string>

// Dotted version numbers (major, minor, micro, build). Stateless, safe from any thread.
namespace qubo {

// Stores the number of each of the first four dot-separated parts of `text` (with `stringToInt`)
// into the matching entry; parts beyond the fourth are ignored and entries without a part are left
// as they were, so callers start from zeros. Always true.
bool parseVersion(const std::string& text, int32_t (&version)[4]);

// -1, 0 or 1: the first differing entry decides.
int compareVersion(const int32_t (&a)[4], const int32_t (&b)[4]);

// "major.minor.bugfix", each a signed decimal. Always true.
bool versionToString(const int32_t (&version)[3], std::string& text);

}  // namespace qubo
