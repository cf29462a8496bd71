/*
 * Wraps an input stream with a count of the bytes left, which is measured once when the object is
 * built. Each read checks that count before it resizes or reads anything, and the integer reads
 * reverse byte order when the swap flag is set. If the stream cannot report its position, the
 * count stays 0 and every read of one or more bytes fails.
 */
#include "localisation/binary_input.h"

namespace vornik_private {
namespace {

uint16_t swapBytes(uint16_t value) { return __builtin_bswap16(value); }
uint32_t swapBytes(uint32_t value) { return __builtin_bswap32(value); }

}  // namespace

BinaryInput::BinaryInput(std::istream& input, bool swap) : input_(input), swap_(swap) {
  // The size is found by seeking to the end and back, so for a stream standing at byte 2 of a
  // 30-byte file, 28 bytes are left.
  const std::streampos here = input_.tellg();
  if (here < 0) return;
  input_.seekg(0, std::ios::end);
  const std::streampos end = input_.tellg();
  input_.seekg(here);
  if (end > here && input_) remaining_ = static_cast<uint64_t>(end - here);
}

bool BinaryInput::readBytes(void* destination, uint64_t count) {
  if (count > remaining_) return false;
  if (count == 0) return true;
  input_.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  // If the stream yields fewer bytes than were measured, the count is set to 0, so every later
  // read fails as well.
  if (static_cast<uint64_t>(input_.gcount()) != count) {
    remaining_ = 0;
    return false;
  }
  remaining_ -= count;
  return true;
}

bool BinaryInput::readBlock(std::vector<uint8_t>& out, uint64_t count) {
  // Checking before the resize means that a huge count from a corrupt file allocates nothing.
  if (count > remaining_) return false;
  out.resize(count);
  return readBytes(out.data(), count);
}

bool BinaryInput::readU16(uint16_t& value) {
  if (!readBytes(&value, 2)) return false;
  if (swap_) value = swapBytes(value);
  return true;
}

bool BinaryInput::readU32(uint32_t& value) {
  if (!readBytes(&value, 4)) return false;
  if (swap_) value = swapBytes(value);
  return true;
}

bool BinaryInput::readU16Array(std::vector<uint16_t>& out, uint64_t count) {
  // Dividing the remainder, rather than multiplying `count` by 2, keeps a huge count from wrapping
  // around. For example, a count of 2^63 against 10 bytes left is refused here.
  if (count > remaining_ / 2) return false;
  out.resize(count);
  if (!readBytes(out.data(), count * 2)) return false;
  if (swap_) {
    for (uint16_t& value : out) value = swapBytes(value);
  }
  return true;
}

bool BinaryInput::readU32Array(std::vector<uint32_t>& out, uint64_t count) {
  if (count > remaining_ / 4) return false;
  out.resize(count);
  if (!readBytes(out.data(), count * 4)) return false;
  if (swap_) {
    for (uint32_t& value : out) value = swapBytes(value);
  }
  return true;
}

}  // namespace vornik_private
