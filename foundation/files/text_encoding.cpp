/*
 * Checks that bytes are strict UTF-8, and converts UTF-16 bytes to UTF-8. isValidUtf8 decodes each
 * multi-byte sequence to its code point, then refuses overlong forms, surrogates and values above
 * U+10FFFF. utf16ToUtf8 takes the byte order from an optional byte-order mark and joins surrogate
 * pairs into code points. It encodes each code point through appendUtf8 into a local string. The
 * caller's string is assigned only after the whole input converts.
 */
#include "foundation/files/text_encoding.h"

#include <cstdint>

namespace qubo {

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    uint32_t value = 0;
    // Lead byte patterns: 110xxxxx starts 2 bytes, 1110xxxx starts 3 and 11110xxx starts 4. A
    // stray continuation byte (10xxxxxx) or a byte from 0xF8 up reaches the final else.
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is refused before any byte past the end is read.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For C3 A9, value starts as 0x03 and becomes (0x03 <<
      // 6) | 0x29 = 0xE9.
      value = (value << 6) | (p[i] & 0x3F);
    }
    // Indexed by length, which is only 2 to 4, so the first two entries are never read. C0 80
    // decodes to 0, which is below 0x80, and is refused as overlong.
    static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

namespace {

// Input values come from utf16ToUtf8 and are at most 0x10FFFF, so four bytes always suffice. For
// example, 0xE9 becomes C3 A9.
void appendUtf8(uint32_t value, std::string& out) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

bool utf16ToUtf8(std::string_view bytes, std::string& text) {
  if (bytes.size() % 2 != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t count = bytes.size() / 2;
  bool bigEndian = true;
  // FF FE selects little-endian. Either mark is skipped and removed from the unit count. Without a
  // mark, the bigEndian default stays.
  if (count > 0 && p[0] == 0xFF && p[1] == 0xFE) {
    bigEndian = false;
    p += 2;
    --count;
  } else if (count > 0 && p[0] == 0xFE && p[1] == 0xFF) {
    p += 2;
    --count;
  }
  auto unit = [&](size_t i) -> uint32_t {
    // Indexes from the advanced p, so unit 0 is the first unit after any byte-order mark.
    return bigEndian ? (uint32_t{p[2 * i]} << 8) | p[2 * i + 1] : (uint32_t{p[2 * i + 1]} << 8) | p[2 * i];
  };
  std::string out;
  // A lower bound, since every unit yields at least one byte.
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = unit(i);
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (i + 1 >= count) return false;
      const uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (value >= 0xDC00 && value <= 0xDFFF) {
      // A low surrogate with no high surrogate before it.
      return false;
    }
    appendUtf8(value, out);
  }
  text = std::move(out);
  return true;
}

}  // namespace qubo
