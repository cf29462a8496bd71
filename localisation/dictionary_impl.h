#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "localisation/dictionary_hash_table.h"
#include "localisation/fast_array.h"
#include "localisation/zstring.h"

namespace vornik_private {

class BinaryInput;

// The body of a `vornik::Dictionary`: the hash table (storage mode below 2) or the version-2 index.
class DictionaryImpl {
 public:
  void read(std::istream& input);
  vornik::ZString lookup(std::string_view keyText, const uint32_t* selector) const;

  // One line of a text dictionary: stored, or dropped when it does not parse.
  void addLine(std::u16string_view line);
  // A binary file whose magic starts at byte `start` of the stream.
  void readBinary(std::istream& input, std::streamoff start);

  int storageMode() const { return mode_; }
  const std::string& headerText() const { return headerText_; }
  const DictionaryHashTable& table() const { return table_; }
  const FastArray& index() const { return index_; }

 private:
  void readOldBinary(std::istream& input, int major, int minor, int encoding);
  // 0, or -1 when the body was cut short or malformed (the entries read so far stay).
  int readBinaryV10(BinaryInput& input, int encoding);
  int readBinaryV15(BinaryInput& input, int encoding);
  vornik::ZStringBody makeValue(const std::vector<uint8_t>& bytes, int encoding, bool bigEndian) const;

  DictionaryHashTable table_;
  FastArray index_;
  int mode_ = 0;
  std::string headerText_;
};

}  // namespace vornik_private
