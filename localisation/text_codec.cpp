/*
 * Converts 8-bit text to UTF-16 and UTF-16 back to UTF-8 with hand-written loops and a fixed
 * table. Both decoders clear the output and return false at the first invalid byte, so a caller
 * gets all of the text or none. appendCodePoint, shared by the UTF-8 decoder, splits code points
 * above U+FFFF into surrogate pairs.
 */
#include "localisation/text_codec.h"

namespace vornik {
namespace {

// Code points of bytes 0x80-0x9F in Windows-1252; 0 marks an undefined byte. 0xA0-0xFF are Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// U+1F600 becomes 0xF600 after subtracting 0x10000, giving high 0xD800 + 0x3D = 0xD83D and low
// 0xDC00 + 0x200 = 0xDE00.
void appendCodePoint(uint32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

bool decodeUtf8(const uint8_t* bytes, size_t count, std::u16string& out) {
  out.clear();
  out.reserve(count);
  size_t i = 0;
  while (i < count) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms; they, stray continuation bytes
    // 0x80-0xBF and 0xF5-0xFF all reach the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      out.clear();
      return false;
    }
    // Checked before reading continuations, so a sequence cut off by the end is never read past
    // `count`.
    if (count - i < length) {
      out.clear();
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = bytes[i + k];
      if ((next & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // `minimum` rejects overlong longer forms: E0 80 AF builds 0x2F, below 0x800. F4 90 80 80
    // builds 0x110000, above the maximum.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.clear();
      return false;
    }
    appendCodePoint(cp, out);
    i += length;
  }
  return true;
}

bool decodeSystem8Bit(const uint8_t* bytes, size_t count, std::u16string& out) {
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    // Below 0x80 and from 0xA0 up the byte value is the code point; only 0x80-0x9F go through the
    // table.
    if (byte < 0x80 || byte >= 0xA0) {
      out.push_back(byte);
      continue;
    }
    const char16_t unit = kCp1252High[byte - 0x80];
    if (unit == 0) {
      out.clear();
      return false;
    }
    out.push_back(unit);
  }
  return true;
}

std::string encodeUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    // A 0 unit ends the output even when more units follow.
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace vornik
