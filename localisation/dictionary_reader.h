#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace vornik_private {

// Reads the lines of a text dictionary as UTF-16 units. Lines end at LF or CR (and, in UTF-16, at
// U+2028 or U+2029); the data ends at the end of the stream, at a 0 unit (or byte) or, in UTF-16, at a
// single trailing byte.
class DictionaryReader {
 public:
  explicit DictionaryReader(std::istream& input) : input_(*input.rdbuf()) {}
  virtual ~DictionaryReader() = default;
  // The next line without its terminator; false at the end of the data.
  virtual bool readLine(std::u16string& line) = 0;

 protected:
  std::streambuf& input_;
  bool ended_ = false;
};

// UTF-16 in this system's byte order.
class UnicodeReader : public DictionaryReader {
 public:
  using DictionaryReader::DictionaryReader;
  bool readLine(std::u16string& line) override;

 protected:
  // The next unit; false at the end of the data.
  virtual bool readUnit(char16_t& unit);
};

// UTF-16 in the other byte order.
class ByteSwapUnicodeReader : public UnicodeReader {
 public:
  using UnicodeReader::UnicodeReader;

 protected:
  bool readUnit(char16_t& unit) override;
};

// 8-bit text in the system encoding; a line that is not valid in it arrives empty.
class MultibyteReader : public DictionaryReader {
 public:
  using DictionaryReader::DictionaryReader;
  bool readLine(std::u16string& line) override;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace vornik_private
