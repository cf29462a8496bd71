/*
 * Builds binary dictionary files byte by byte for the reader tests. ByteWriter appends fixed-width
 * numbers in one byte order chosen at construction. binaryHeader gives the signature and the three
 * version and encoding bytes. groupByHash sorts raw entries into the buckets of the lookup hash.
 * writeV10, writeV15 and writeV2 then lay out the three file layouts from those groups or from a
 * segment description. The writers share no state, and each returns the whole file as one string.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "localisation/dictionary_hash_table.h"

// A test-only writer of binary dictionary files, so that the readers can be fed every version,
// byte order and malformation. The product has no writer.
namespace vornik::testing {

// Appends to a growing byte string; every appender returns the writer so calls chain, and the byte
// order set here applies to u16, u32 and units alike.
class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian = false) : bigEndian_(bigEndian) {}
  ByteWriter& u8(uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
  }
  ByteWriter& u16(uint16_t value) { return number(value, 2); }
  ByteWriter& u32(uint32_t value) { return number(value, 4); }
  ByteWriter& raw(const std::string& data) {
    bytes_ += data;
    return *this;
  }
  ByteWriter& units(const std::u16string& text) {
    for (char16_t unit : text) u16(unit);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // Emits the low `size` bytes of value, most significant first when big-endian: u16(0x1234) gives
  // 34 12 little-endian and 12 34 big-endian; for u16 the upper half of the value is ignored.
  ByteWriter& number(uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = bigEndian_ ? (size - 1 - i) * 8 : i * 8;
      bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
  }
  bool bigEndian_;
  std::string bytes_;
};

// The signature text followed by three single bytes; as int8_t they may be negative, and each is
// stored as one byte whatever the byte order.
inline std::string binaryHeader(int8_t major, int8_t minor, int8_t encoding) {
  std::string header = "ZString Binary Format";
  header.push_back(static_cast<char>(major));
  header.push_back(static_cast<char>(minor));
  header.push_back(static_cast<char>(encoding));
  return header;
}

struct RawEntry {
  std::string key;
  std::string value;  // bytes as stored
};

struct BucketGroup {
  uint16_t bucket;
  std::vector<RawEntry> entries;
};

// Groups in the buckets that the lookup hash gives.
inline std::vector<BucketGroup> groupByHash(const std::vector<RawEntry>& entries) {
  // The hash is cut to 16 bits. std::map keeps buckets ascending and entries in input order within
  // a bucket, so the groups come out sorted by bucket.
  std::map<uint16_t, std::vector<RawEntry>> buckets;
  for (const RawEntry& entry : entries) {
    buckets[static_cast<uint16_t>(vornik_private::hashDictionaryKey(entry.key))].push_back(entry);
  }
  std::vector<BucketGroup> groups;
  for (auto& [bucket, list] : buckets) groups.push_back({bucket, list});
  return groups;
}

// Writes the units low byte first whatever the host's order, since the writer is built
// little-endian.
inline std::string host16(const std::u16string& text) {
  ByteWriter writer(false);
  writer.units(text);
  return writer.bytes();
}

// Little-endian. After the header comes a count of index records (groups plus one), each a 16-bit
// bucket and the data-area offset of its group's first entry; the last record has bucket 0 and the
// end offset. Each entry takes 8 + key + value bytes, so one group holding key "ab" with a 4-byte
// value gives records (bucket, 0) and (0, 14).
inline std::string writeV10(const std::vector<BucketGroup>& groups, int8_t encoding = 0) {
  ByteWriter writer;
  writer.raw(binaryHeader(1, 0, encoding)).u16(static_cast<uint16_t>(groups.size() + 1));
  uint32_t position = 0;
  for (const BucketGroup& group : groups) {
    writer.u16(group.bucket).u32(position);
    for (const RawEntry& entry : group.entries) position += static_cast<uint32_t>(8 + entry.key.size() + entry.value.size());
  }
  writer.u16(0).u32(position);
  for (const BucketGroup& group : groups) {
    for (const RawEntry& entry : group.entries) {
      writer.u32(static_cast<uint32_t>(entry.key.size())).raw(entry.key);
      writer.u32(static_cast<uint32_t>(entry.value.size())).raw(entry.value);
    }
  }
  return writer.bytes();
}

// Big-endian. A group count, then for each group the cumulative count of strings up to its end,
// two per entry, so groups of 1 and 2 entries give 2 and 6. Then a key-length and value-length
// pair per entry, the 16-bit buckets, and last the keys and values back to back with no lengths.
inline std::string writeV15(const std::vector<BucketGroup>& groups, int8_t encoding = 0) {
  ByteWriter writer(true);
  writer.raw(binaryHeader(1, 5, encoding)).u32(static_cast<uint32_t>(groups.size()));
  uint32_t end = 0;
  for (const BucketGroup& group : groups) writer.u32(end += static_cast<uint32_t>(2 * group.entries.size()));
  for (const BucketGroup& group : groups) {
    for (const RawEntry& entry : group.entries) {
      writer.u32(static_cast<uint32_t>(entry.key.size())).u32(static_cast<uint32_t>(entry.value.size()));
    }
  }
  for (const BucketGroup& group : groups) writer.u16(group.bucket);
  for (const BucketGroup& group : groups) {
    for (const RawEntry& entry : group.entries) writer.raw(entry.key).raw(entry.value);
  }
  return writer.bytes();
}

// Input to writeV2; the defaults describe a little-endian version 2.1 segment with keys, and
// `live` replaces the written live count when not negative.
struct V2Segment {
  std::vector<std::pair<std::string, std::u16string>> entries;
  std::string headerText = "header";
  uint32_t first = 0;
  bool keys = true;
  int8_t minor = 1;
  bool bigEndian = false;
  int64_t live = -1;  // -1: every entry
  std::vector<std::u16string> extras;
};

// Order: header, a byte-order flag only when minor is above 0, header text with its length,
// `first`, key flag 'Y' or 'N', slot and live counts, area sizes, per-slot key offsets and
// lengths, per-slot value offsets and byte lengths, the key and value areas, the bucket table,
// then the extras. Without keys the bucket count is 0 and every key part is left out.
inline std::string writeV2(const V2Segment& segment) {
  ByteWriter writer(segment.bigEndian);
  writer.raw(binaryHeader(2, segment.minor, 0));
  if (segment.minor > 0) writer.u8(segment.bigEndian ? 1 : 0);
  const uint32_t slots = static_cast<uint32_t>(segment.entries.size());
  writer.u32(static_cast<uint32_t>(segment.headerText.size())).raw(segment.headerText).u32(segment.first);
  writer.u8(segment.keys ? 'Y' : 'N').u32(slots).u32(segment.live < 0 ? slots : static_cast<uint32_t>(segment.live));
  // Bucket to slot indices, ascending by bucket; the number of distinct buckets becomes the bucket
  // count.
  std::map<uint16_t, std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < slots; ++i) {
    groups[static_cast<uint16_t>(vornik_private::hashDictionaryKey(segment.entries[i].first))].push_back(i);
  }
  std::string keyArea;
  std::u16string valueArea;
  for (const auto& [key, value] : segment.entries) {
    keyArea += key;
    valueArea += value;
  }
  writer.u32(segment.keys ? static_cast<uint32_t>(groups.size()) : 0);
  if (segment.keys) writer.u32(static_cast<uint32_t>(keyArea.size()));
  // Value sizes are bytes, two per unit: a two-unit value counts 4.
  writer.u32(static_cast<uint32_t>(valueArea.size() * 2));
  if (segment.keys) {
    uint32_t offset = 0;
    for (const auto& entry : segment.entries) writer.u32(offset), offset += static_cast<uint32_t>(entry.first.size());
    for (const auto& entry : segment.entries) writer.u16(static_cast<uint16_t>(entry.first.size()));
  }
  uint32_t offset = 0;
  // Offsets are cumulative: values of 2 and 3 units get offsets 0 and 4 and lengths 4 and 6.
  for (const auto& entry : segment.entries) writer.u32(offset), offset += static_cast<uint32_t>(entry.second.size() * 2);
  for (const auto& entry : segment.entries) writer.u16(static_cast<uint16_t>(entry.second.size() * 2));
  if (segment.keys) writer.raw(keyArea);
  writer.units(valueArea);
  if (segment.keys) {
    // Three parallel runs in the same bucket order: the bucket numbers, each bucket's slot count,
    // then all buckets' slot indices concatenated.
    for (const auto& group : groups) writer.u16(group.first);
    for (const auto& group : groups) writer.u32(static_cast<uint32_t>(group.second.size()));
    for (const auto& group : groups) {
      for (uint32_t number : group.second) writer.u32(number);
    }
  }
  // Extras: a count and, when nonzero, their area size in bytes, indices 0 to n-1, cumulative byte
  // offsets, byte lengths and the units in the segment's byte order.
  writer.u32(static_cast<uint32_t>(segment.extras.size()));
  if (!segment.extras.empty()) {
    std::u16string area;
    for (const auto& extra : segment.extras) area += extra;
    writer.u32(static_cast<uint32_t>(area.size() * 2));
    for (uint32_t i = 0; i < segment.extras.size(); ++i) writer.u32(i);
    uint32_t extraOffset = 0;
    for (const auto& extra : segment.extras) writer.u32(extraOffset), extraOffset += static_cast<uint32_t>(extra.size() * 2);
    for (const auto& extra : segment.extras) writer.u16(static_cast<uint16_t>(extra.size() * 2));
    writer.units(area);
  }
  return writer.bytes();
}

}  // namespace vornik::testing
