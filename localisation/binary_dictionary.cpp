// The binary forms of a dictionary file: versions 1.0 and 1.5 carry an image of the hash table,
// version 2 an index segment (FastArray). Every number read is checked against what was read.

#include <array>
#include <string>

#include "localisation/binary_input.h"
#include "localisation/dictionary_impl.h"
#include "localisation/localisation_logger.h"

namespace vornik_private {
namespace {

// Length of the magic text before the version bytes; readBinary reads past it without comparing
// its content.
constexpr size_t kMagicSize = 21;

// A group of entries read in file order, to be put in front of one bucket's chain.
class PendingChain {
 public:
  void append(std::unique_ptr<DictionaryEntry> entry) { entries_.push_back(std::move(entry)); }
  // Called after a failed read too, so the entries read before the fault still reach their bucket.
  void commit(DictionaryHashTable& table, uint32_t bucket) {
    table.insertChain(bucket, std::move(entries_));
    entries_.clear();
  }

 private:
  std::vector<std::unique_ptr<DictionaryEntry>> entries_;
};

void warnMalformed(const char* version) {
  const std::string message =
      std::string("Binary dictionary ") + version + ": malformed or truncated body; the entries read so far are kept.";
  logLocalisationWarning(message.c_str());
}

}  // namespace

// Reads the magic, three signed version bytes (major, minor, encoding) and, from 2.1 on, a
// byte-order byte whose low bit turns on swapping; any short read returns with the dictionary
// unchanged.
void DictionaryImpl::readBinary(std::istream& input, std::streamoff start) {
  input.seekg(start);
  std::array<char, kMagicSize> magic{};
  input.read(magic.data(), magic.size());
  if (!input) return;
  std::array<int8_t, 3> version{};
  input.read(reinterpret_cast<char*>(version.data()), version.size());
  if (!input) return;
  const int major = version[0];
  const int minor = version[1];
  const int encoding = version[2];
  bool swap = false;
  // Version 2.0 has no order byte and is read unswapped; major 3 and above with a non-zero minor
  // also consume this byte before being ignored.
  if (major >= 2 && minor > 0) {
    const int order = input.get();
    if (order == std::char_traits<char>::eof()) return;
    swap = (order & 1) != 0;
  }
  // Every major-2 minor goes to the index segment, and mode 2 is set whether or not the segment
  // reads cleanly.
  if (major == 2 && minor >= 0) {
    BinaryInput body(input, swap);
    index_.readSegment(body, headerText_);
    mode_ = 2;
    return;
  }
  readOldBinary(input, major, minor, encoding);
}

void DictionaryImpl::readOldBinary(std::istream& input, int major, int minor, int encoding) {
  if (major == 1 && minor == 5) {
    BinaryInput body(input, true);
    if (readBinaryV15(body, encoding) != 0) warnMalformed("1.5");
  } else if (major == 1 && minor == 0) {
    BinaryInput body(input, false);
    if (readBinaryV10(body, encoding) != 0) warnMalformed("1.0");
  }
}

// A non-zero encoding is passed as a selector to the multibyte conversion; with encoding 0,
// version 1.0 passes the raw bytes and version 1.5 decodes UTF-16 below.
vornik::ZStringBody DictionaryImpl::makeValue(const std::vector<uint8_t>& bytes, int encoding, bool bigEndian) const {
  if (encoding != 0) {
    const uint32_t selector = static_cast<uint32_t>(encoding);
    return vornik::ZStringBody::createFromMultibyte(bytes.data(), bytes.size(), &selector);
  }
  if (!bigEndian) return vornik::ZStringBody::createFromBytes(bytes.data(), bytes.size());
  // Big-endian UTF-16; a leading byte-order mark chooses the order and is dropped.
  size_t start = 0;
  bool big = true;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    big = false, start = 2;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    start = 2;
  }
  std::u16string units;
  units.reserve((bytes.size() - start) / 2);
  // A lone trailing byte is ignored: FE FF 00 79 gives the single unit 0x0079, and five bytes
  // without a mark give two units.
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    units.push_back(big ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                        : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return vornik::ZStringBody::createFromUnicode(units.data(), units.size());
}

// The 1.0 body is a 16-bit record count, then a 16-bit bucket and a 32-bit position per record;
// each group's entries fill the span up to the next record's position, so the last record only
// marks the end.
int DictionaryImpl::readBinaryV10(BinaryInput& input, int encoding) {
  uint16_t records = 0;
  if (!input.readU16(records)) return -1;
  std::vector<uint16_t> buckets(records);
  std::vector<uint32_t> positions(records);
  for (uint16_t i = 0; i < records; ++i) {
    if (!input.readU16(buckets[i]) || !input.readU32(positions[i])) return -1;
  }
  // Fewer than two records leave no span to read, so zero or one record stores nothing and
  // succeeds.
  if (records < 2) return 0;
  // Held in 64 bits so adding two 32-bit sizes does not wrap.
  uint64_t position = positions[0];
  for (uint16_t group = 0; group + 1 < records; ++group) {
    // The bucket is checked only when its span is non-empty, so an empty group may name any
    // bucket.
    if (position < positions[group + 1] && buckets[group] >= kBucketCount) return -1;
    PendingChain chain;
    int result = 0;
    while (position < positions[group + 1]) {
      uint32_t keySize = 0;
      uint32_t valueSize = 0;
      std::vector<uint8_t> key;
      std::vector<uint8_t> value;
      if (!input.readU32(keySize) || !input.readBlock(key, keySize) || !input.readU32(valueSize) ||
          !input.readBlock(value, valueSize)) {
        result = -1;
        break;
      }
      auto entry = std::make_unique<DictionaryEntry>();
      entry->key.assign(key.begin(), key.end());
      entry->value = makeValue(value, encoding, false);
      chain.append(std::move(entry));
      // For example, a span from 0 to 16 holding a 6-byte key and a 2-byte value ends after one
      // entry, as 8 + 6 + 2 = 16.
      position += 8ULL + keySize + valueSize;
    }
    chain.commit(table_, buckets[group]);
    if (result != 0) return result;
  }
  return 0;
}

// The 1.5 body is a group count, one cumulative end index per group, ends.back() sizes alternating
// key and value, and one 16-bit bucket per group; key and value blocks follow.
int DictionaryImpl::readBinaryV15(BinaryInput& input, int encoding) {
  uint32_t groups = 0;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> sizes;
  std::vector<uint16_t> buckets;
  if (!input.readU32(groups)) return -1;
  // A zero count returns before ends.back() would be taken on an empty array.
  if (groups == 0) return 0;
  if (!input.readU32Array(ends, groups)) return -1;
  if (!input.readU32Array(sizes, ends.back()) || !input.readU16Array(buckets, groups)) return -1;
  size_t index = 0;
  for (uint32_t group = 0; group < groups; ++group) {
    if (index < ends[group] && buckets[group] >= kBucketCount) return -1;
    PendingChain chain;
    int result = 0;
    while (index < ends[group]) {
      std::vector<uint8_t> key;
      std::vector<uint8_t> value;
      // The index + 1 check rejects an odd end, such as 1, where a key size has no value size
      // after it.
      if (index + 1 >= sizes.size() || !input.readBlock(key, sizes[index]) || !input.readBlock(value, sizes[index + 1])) {
        result = -1;
        break;
      }
      auto entry = std::make_unique<DictionaryEntry>();
      entry->key.assign(key.begin(), key.end());
      entry->value = makeValue(value, encoding, true);
      chain.append(std::move(entry));
      index += 2;
    }
    chain.commit(table_, buckets[group]);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace vornik_private
