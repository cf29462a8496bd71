#pragma once

#include <string>
#include <string_view>

namespace qubo {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL bytes are text.
bool isValidUtf8(std::string_view bytes);

// UTF-16 bytes to UTF-8. A leading byte-order mark chooses the byte order and is dropped; without one
// the bytes are big-endian. False for an odd byte count or an unpaired surrogate.
bool utf16ToUtf8(std::string_view bytes, std::string& text);

}  // namespace qubo
