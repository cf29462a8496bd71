#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Conversions between UTF-16 units (host order), UTF-8 and the fixed 8-bit encoding that stands for
// the platform's "system encoding". Nothing here depends on the process locale.
namespace vornik {

// Strict UTF-8: overlong forms, encoded surrogates, values above U+10FFFF, stray continuation bytes
// and truncated sequences make the whole text invalid (false, `out` cleared). A UTF-8 byte-order mark
// is kept as U+FEFF.
bool decodeUtf8(const uint8_t* bytes, size_t count, std::u16string& out);
// Windows-1252; its five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) make the text invalid.
bool decodeSystem8Bit(const uint8_t* bytes, size_t count, std::u16string& out);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Stops at the first 0 unit.
std::string encodeUtf8(std::u16string_view units);

}  // namespace vornik
