#pragma once

#include <cstdint>

namespace vornik {

// Four ASCII characters, the first in the most significant byte.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) | static_cast<uint8_t>(code[3]);
}

constexpr uint32_t kErrBuffer = fourCharCode("BUFF");     // caller's buffer too short
constexpr uint32_t kErrParameter = fourCharCode("PARM");  // conversion result larger than measured

// The string library's only exception; thrown by value.
class TVErrException {
 public:
  explicit TVErrException(uint32_t code) : code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace vornik
