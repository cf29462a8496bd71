/*
 * Implements the overflow-safe decimal reader: it skips C-locale whitespace, takes one sign, then
 * builds the value in an unsigned 64-bit accumulator that clamps on overflow.
 */
#include "package_download/decimal_text.h"

#include <limits>

namespace tavix::PackageDownloadManager {

int64_t parseDecimalText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Stops before value * 10 + digit could pass the int64 maximum: with value 922337203685477580
    // and digit 8, (kLimit - 8) / 10 is 922337203685477579, which is below value, so the result
    // clamps.
    if (value > (kLimit - digit) / 10) {
      // A negative overflow keeps kLimit + 1, which the sign step turns into the int64 minimum.
      value = kLimit + (negative ? 1 : 0);
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) {
    return value > kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  }
  return static_cast<int64_t>(value);
}

}  // namespace tavix::PackageDownloadManager
