/*
 * UnicodeReader builds each unit from two bytes through the stream buffer, low byte first, and
 * ByteSwapUnicodeReader reverses the unit it gets back. `readLine` splits those units at line
 * terminators. MultibyteReader collects bytes up to CR, LF, 0 or end of stream and decodes them
 * with `decodeSystem8Bit`. Once the data has ended, `ended_` stays set and later calls return
 * false without reading.
 */
#include "localisation/dictionary_reader.h"

#include "localisation/text_codec.h"

namespace vornik_private {
namespace {

bool endsLine(char16_t unit) { return unit == 10 || unit == 13 || unit == 0x2028 || unit == 0x2029; }

}  // namespace

bool UnicodeReader::readUnit(char16_t& unit) {
  if (ended_) return false;
  const int low = input_.sbumpc();
  // When the low byte already hit the end, the high byte is not read, so an odd trailing byte ends
  // the data.
  const int high = low == std::char_traits<char>::eof() ? low : input_.sbumpc();
  if (high == std::char_traits<char>::eof()) {
    ended_ = true;
    return false;
  }
  unit = static_cast<char16_t>(static_cast<uint8_t>(low) | (static_cast<uint8_t>(high) << 8));
  if (unit == 0) {
    ended_ = true;
    return false;
  }
  return true;
}

bool ByteSwapUnicodeReader::readUnit(char16_t& unit) {
  if (!UnicodeReader::readUnit(unit)) return false;
  unit = static_cast<char16_t>(__builtin_bswap16(unit));
  return true;
}

bool UnicodeReader::readLine(std::u16string& line) {
  line.clear();
  char16_t unit = 0;
  while (readUnit(unit)) {
    if (endsLine(unit)) return true;
    line.push_back(unit);
  }
  // A last line with no terminator is still returned if it holds any units.
  return !line.empty();
}

bool MultibyteReader::readLine(std::u16string& line) {
  line.clear();
  bytes_.clear();
  bool terminated = false;
  while (!ended_) {
    const int next = input_.sbumpc();
    if (next == std::char_traits<char>::eof() || next == 0) {
      ended_ = true;
      break;
    }
    if (next == '\n' || next == '\r') {
      terminated = true;
      break;
    }
    bytes_.push_back(static_cast<uint8_t>(next));
  }
  // A line that ended at a terminator is returned even when it is empty, but an empty remainder at
  // the end of the data is not.
  if (!terminated && bytes_.empty()) return false;
  vornik::decodeSystem8Bit(bytes_.data(), bytes_.size(), line);
  return true;
}

}  // namespace vornik_private
