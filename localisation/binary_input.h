#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

namespace vornik_private {

// Fixed-width reads from a dictionary stream that never go past its end: every count is checked
// against the bytes left before anything is allocated or read.
class BinaryInput {
 public:
  // `swap`: numbers are stored in the byte order opposite to this system's.
  BinaryInput(std::istream& input, bool swap);

  uint64_t remaining() const { return remaining_; }
  bool swapped() const { return swap_; }

  bool readBytes(void* destination, uint64_t count);
  // Reads `count` bytes into `out` (resized); false, with nothing allocated, when fewer are left.
  bool readBlock(std::vector<uint8_t>& out, uint64_t count);
  bool readU8(uint8_t& value) { return readBytes(&value, 1); }
  bool readU16(uint16_t& value);
  bool readU32(uint32_t& value);
  // `count` numbers of 2 or 4 bytes each.
  bool readU16Array(std::vector<uint16_t>& out, uint64_t count);
  bool readU32Array(std::vector<uint32_t>& out, uint64_t count);

 private:
  std::istream& input_;
  bool swap_;
  uint64_t remaining_ = 0;
};

}  // namespace vornik_private
