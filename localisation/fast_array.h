#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localisation/binary_input.h"
#include "localisation/dictionary_hash_table.h"
#include "localisation/zstring.h"

namespace vornik_private {

// The index of version-2 binary dictionaries: segments of entries that keep the form they were read
// in, one shared numbering of entries, and 1021 buckets of entry numbers. Text lines read after a
// version-2 file add append segments of at most 100 entries.
class FastArray {
 public:
  static constexpr uint32_t kNotFound = 0xFFFFFFFF;

  // Reads one version-2 body after the header: its header text and its segment. False (after one
  // WARN line) when the body is malformed or ends early; the segment is then dropped.
  bool readSegment(BinaryInput& input, std::string& headerText);

  uint32_t find(const uint8_t* key, size_t length) const;
  // A new body from the entry's value bytes; empty for an unknown or dead entry.
  vornik::ZStringBody value(uint32_t global) const;
  // Insert or replace; the entry's global number.
  uint32_t insert(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength);
  void replaceValue(uint32_t global, const uint8_t* value, size_t length);

  uint32_t slotTotal() const { return slotTotal_; }
  uint32_t liveTotal() const { return liveTotal_; }
  size_t segmentCount() const { return segments_.size(); }

 private:
  struct Segment {
    uint32_t first = 0;
    bool hasKeys = true;
    uint32_t slots = 0;
    uint32_t live = 0;
    std::vector<uint32_t> keyOffsets;
    std::vector<uint32_t> keyLengths;
    std::vector<uint32_t> valueOffsets;
    std::vector<uint32_t> valueLengths;  // 16-bit in files; longer replacements are kept whole
    std::vector<uint8_t> keyArea;
    std::vector<uint8_t> valueArea;
    // Extra tables: read and kept, never consulted.
    std::vector<uint32_t> extraNumbers;
    std::vector<uint32_t> extraOffsets;
    std::vector<uint16_t> extraLengths;
    std::vector<uint8_t> extraArea;
    // Replacement copies, made only when needed.
    std::vector<std::optional<std::vector<uint8_t>>> replacementKeys;
    std::vector<std::optional<std::vector<uint8_t>>> replacementValues;
  };

  // The segment holding a global number and the local number in it; null when none does.
  const Segment* locate(uint32_t global, uint32_t& local) const;
  Segment* locate(uint32_t global, uint32_t& local);
  static std::pair<const uint8_t*, size_t> keyOf(const Segment& segment, uint32_t local);
  static std::pair<const uint8_t*, size_t> valueOf(const Segment& segment, uint32_t local);
  bool readSegmentBody(BinaryInput& input, Segment& segment, std::vector<uint16_t>& groupBuckets,
                       std::vector<uint32_t>& groupCounts, std::vector<uint32_t>& numbers);

  uint32_t slotTotal_ = 0;
  uint32_t liveTotal_ = 0;
  std::optional<size_t> appendSegment_;  // index into segments_
  std::array<std::vector<uint32_t>, kBucketCount> buckets_;
  std::vector<std::unique_ptr<Segment>> segments_;
};

}  // namespace vornik_private
