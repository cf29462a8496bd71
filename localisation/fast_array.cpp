/*
 * Indexes entries of version-2 binary segments, kept in the form they were read, under one global
 * numbering and fixed hash buckets of global numbers. readSegment reads a segment's header and
 * first number, lets readSegmentBody read and bounds-check the tables, and merges keys equal to
 * older ones when a later file restarts at 0. It then files the rest in buckets. find hashes a key
 * to its bucket and compares bytes; locate maps a number to its segment by binary search; keyOf
 * and valueOf prefer replacement copies. insert fills append segments of at most 100 entries.
 */
#include "localisation/fast_array.h"

#include <algorithm>
#include <cstring>

#include "localisation/localisation_logger.h"

namespace vornik_private {
namespace {

// A keys flag equal to 'N' marks a segment stored without keys; any other value means keys follow.
constexpr uint8_t kNoKeysFlag = 'N';
constexpr uint32_t kAppendSegmentSize = 100;

template <typename T>
std::vector<uint32_t> widened(const std::vector<T>& values) {
  return std::vector<uint32_t>(values.begin(), values.end());
}

// The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 would wrap to
// 0x10 in 32 bits, but here it gives 0x100000010 and is rejected.
bool fitsArea(uint32_t offset, uint32_t length, size_t areaSize) {
  return static_cast<uint64_t>(offset) + length <= areaSize;
}

}  // namespace

bool FastArray::readSegmentBody(BinaryInput& input, Segment& segment, std::vector<uint16_t>& groupBuckets,
                                std::vector<uint32_t>& groupCounts, std::vector<uint32_t>& numbers) {
  uint8_t keysFlag = 0;
  uint32_t groups = 0;
  uint32_t keyAreaSize = 0;
  uint32_t valueAreaSize = 0;
  // Order in the file: keys flag, slot count, live count and group count, then the key area size
  // only when keys are present, then the value area size.
  if (!input.readU8(keysFlag) || !input.readU32(segment.slots) || !input.readU32(segment.live) ||
      !input.readU32(groups)) {
    return false;
  }
  segment.hasKeys = keysFlag != kNoKeysFlag;
  if (segment.hasKeys && !input.readU32(keyAreaSize)) return false;
  if (!input.readU32(valueAreaSize)) return false;
  std::vector<uint16_t> lengths;
  if (segment.hasKeys) {
    if (!input.readU32Array(segment.keyOffsets, segment.slots) || !input.readU16Array(lengths, segment.slots)) {
      return false;
    }
    segment.keyLengths = widened(lengths);
  }
  if (!input.readU32Array(segment.valueOffsets, segment.slots) || !input.readU16Array(lengths, segment.slots)) {
    return false;
  }
  segment.valueLengths = widened(lengths);
  if (segment.hasKeys && !input.readBlock(segment.keyArea, keyAreaSize)) return false;
  if (!input.readBlock(segment.valueArea, valueAreaSize)) return false;
  // For byte-swapped input, each pair of bytes in the value area is exchanged; an odd final byte
  // stays where it is.
  if (input.swapped()) {
    for (size_t i = 0; i + 1 < segment.valueArea.size(); i += 2) std::swap(segment.valueArea[i], segment.valueArea[i + 1]);
  }
  if (segment.hasKeys) {
    // Each group names one bucket and how many entry numbers belong to it; the entry numbers of
    // all groups follow, as many as the counts add up to.
    if (!input.readU16Array(groupBuckets, groups) || !input.readU32Array(groupCounts, groups)) return false;
    uint64_t total = 0;
    for (uint32_t count : groupCounts) total += count;
    if (!input.readU32Array(numbers, total)) return false;
  }
  uint32_t extras = 0;
  if (!input.readU32(extras)) return false;
  if (extras > 0) {
    uint32_t extraAreaSize = 0;
    if (!input.readU32(extraAreaSize) || !input.readU32Array(segment.extraNumbers, extras) ||
        !input.readU32Array(segment.extraOffsets, extras) || !input.readU16Array(segment.extraLengths, extras) ||
        !input.readBlock(segment.extraArea, extraAreaSize)) {
      return false;
    }
    if (input.swapped()) {
      for (size_t i = 0; i + 1 < segment.extraArea.size(); i += 2) {
        std::swap(segment.extraArea[i], segment.extraArea[i + 1]);
      }
    }
    for (uint32_t i = 0; i < extras; ++i) {
      if (!fitsArea(segment.extraOffsets[i], segment.extraLengths[i], segment.extraArea.size())) return false;
    }
  }
  // Every offset, length, bucket and entry number must stay inside what was read.
  for (uint32_t i = 0; i < segment.slots; ++i) {
    if (segment.hasKeys && !fitsArea(segment.keyOffsets[i], segment.keyLengths[i], segment.keyArea.size())) {
      return false;
    }
    if (!fitsArea(segment.valueOffsets[i], segment.valueLengths[i], segment.valueArea.size())) return false;
  }
  for (uint16_t bucket : groupBuckets) {
    // readSegment indexes buckets_ and the segment's arrays with these numbers without further
    // checks.
    if (bucket >= kBucketCount) return false;
  }
  for (uint32_t number : numbers) {
    if (number >= segment.slots) return false;
  }
  return true;
}

bool FastArray::readSegment(BinaryInput& input, std::string& headerText) {
  // Closing the append segment makes the next insert open a fresh one after this segment, so first
  // numbers stay ordered for locate.
  appendSegment_.reset();
  uint32_t headerLength = 0;
  std::vector<uint8_t> header;
  uint32_t firstInFile = 0;
  if (!input.readU32(headerLength) || !input.readBlock(header, headerLength)) {
    logLocalisationWarning("Binary dictionary: header text runs past the end of the file.");
    return false;
  }
  headerText.assign(header.begin(), header.end());
  if (!input.readU32(firstInFile)) {
    logLocalisationWarning("Binary dictionary: segment ends early.");
    return false;
  }
  // A body whose first number is neither 0 nor the running total is left unread, and the call
  // still succeeds; when nothing has been read yet, any first number is accepted. With 50 entries
  // read, 50 continues the numbering, 0 starts a merging file, and 30 is skipped.
  if (firstInFile != 0 && slotTotal_ != 0 && firstInFile != slotTotal_) return true;

  auto segment = std::make_unique<Segment>();
  // The segment is numbered from the running total, whatever first number the file gave.
  segment->first = slotTotal_;
  std::vector<uint16_t> groupBuckets;
  std::vector<uint32_t> groupCounts;
  std::vector<uint32_t> numbers;
  if (!readSegmentBody(input, *segment, groupBuckets, groupCounts, numbers)) {
    logLocalisationWarning("Binary dictionary: malformed or truncated segment dropped.");
    return false;
  }
  // Keeps every global number below kNotFound, so no real entry can equal the not-found value.
  if (static_cast<uint64_t>(slotTotal_) + segment->slots > kNotFound) {
    logLocalisationWarning("Binary dictionary: too many entries; segment dropped.");
    return false;
  }

  // Equal keys of a later file whose numbering starts again at 0 merge into the older entries.
  const bool merge = slotTotal_ != 0 && firstInFile == 0;
  std::vector<std::pair<uint32_t, uint32_t>> listed;  // bucket, global number
  size_t next = 0;
  for (size_t group = 0; group < groupBuckets.size(); ++group) {
    const uint32_t bucket = groupBuckets[group];
    for (uint32_t k = 0; k < groupCounts[group]; ++k) {
      const uint32_t local = numbers[next++];
      // Empty keys are not merged. New keys are compared only with entries already filed, so two
      // equal keys within this segment are not merged with each other.
      if (merge && segment->keyLengths[local] != 0) {
        const auto [key, keyLength] = keyOf(*segment, local);
        bool merged = false;
        for (uint32_t older : buckets_[bucket]) {
          uint32_t olderLocal = 0;
          const Segment* owner = locate(older, olderLocal);
          if (owner == nullptr || !owner->hasKeys) continue;
          const auto [olderKey, olderLength] = keyOf(*owner, olderLocal);
          if (olderLength != keyLength || std::memcmp(olderKey, key, keyLength) != 0) continue;
          const auto [value, valueLength] = valueOf(*segment, local);
          replaceValue(older, value, valueLength);
          merged = true;
          break;
        }
        if (merged) {
          // The merged slot is blanked: with a zero key length, value() returns empty for it, and
          // it is never filed in a bucket.
          segment->keyLengths[local] = 0;
          segment->valueLengths[local] = 0;
          if (segment->live > 0) --segment->live;
          continue;
        }
      }
      listed.emplace_back(bucket, segment->first + local);
    }
  }
  // A segment with no live entries left, for example one whose every key merged, is not kept, and
  // the totals and buckets stay unchanged.
  if (segment->live == 0) return true;
  for (const auto& [bucket, global] : listed) buckets_[bucket].push_back(global);
  slotTotal_ += segment->slots;
  liveTotal_ += segment->live;
  segments_.push_back(std::move(segment));
  return true;
}

const FastArray::Segment* FastArray::locate(uint32_t global, uint32_t& local) const {
  // segments_ is ordered by first number, so the segment just before upper_bound may hold global.
  // With segments starting at 0 (40 slots) and at 40 (100 slots), 57 gives the second segment and
  // local 17, while 150 is past its slots and gives null.
  auto after = std::upper_bound(segments_.begin(), segments_.end(), global,
                                [](uint32_t number, const auto& segment) { return number < segment->first; });
  if (after == segments_.begin()) return nullptr;
  const Segment& segment = **(after - 1);
  if (global - segment.first >= segment.slots) return nullptr;
  local = global - segment.first;
  return &segment;
}

FastArray::Segment* FastArray::locate(uint32_t global, uint32_t& local) {
  return const_cast<Segment*>(static_cast<const FastArray*>(this)->locate(global, local));
}

std::pair<const uint8_t*, size_t> FastArray::keyOf(const Segment& segment, uint32_t local) {
  if (local < segment.replacementKeys.size() && segment.replacementKeys[local]) {
    const auto& copy = *segment.replacementKeys[local];
    return {copy.data(), copy.size()};
  }
  return {segment.keyArea.data() + segment.keyOffsets[local], segment.keyLengths[local]};
}

std::pair<const uint8_t*, size_t> FastArray::valueOf(const Segment& segment, uint32_t local) {
  if (local < segment.replacementValues.size() && segment.replacementValues[local]) {
    const auto& copy = *segment.replacementValues[local];
    // After an in-place shrink the copy can be longer than the value, so the length comes from
    // valueLengths and not from the copy's size.
    return {copy.data(), segment.valueLengths[local]};
  }
  return {segment.valueArea.data() + segment.valueOffsets[local], segment.valueLengths[local]};
}

uint32_t FastArray::find(const uint8_t* key, size_t length) const {
  for (uint32_t global : buckets_[hashDictionaryKey(key, length)]) {
    uint32_t local = 0;
    const Segment* segment = locate(global, local);
    if (segment == nullptr || !segment->hasKeys) continue;
    const auto [candidate, candidateLength] = keyOf(*segment, local);
    // A zero-length key skips memcmp, since the pointers may then be null.
    if (candidateLength == length && (length == 0 || std::memcmp(candidate, key, length) == 0)) return global;
  }
  return kNotFound;
}

vornik::ZStringBody FastArray::value(uint32_t global) const {
  uint32_t local = 0;
  // Numbers at or past the total skip the search. Slots blanked by a merge and zero-length values
  // both give an empty body.
  const Segment* segment = global < slotTotal_ ? locate(global, local) : nullptr;
  if (segment == nullptr) return {};
  if (segment->hasKeys && keyOf(*segment, local).second == 0) return {};
  const auto [bytes, length] = valueOf(*segment, local);
  if (length == 0) return {};
  return vornik::ZStringBody::createFromBytes(bytes, length);
}

void FastArray::replaceValue(uint32_t global, const uint8_t* value, size_t length) {
  uint32_t local = 0;
  Segment* segment = locate(global, local);
  if (segment == nullptr) return;
  const size_t oldLength = segment->valueLengths[local];
  const bool replaced = local < segment->replacementValues.size() && segment->replacementValues[local];
  // A value no longer than the current one overwrites the current bytes, in the copy if one
  // exists, and equal bytes are not rewritten. The shorter length then limits later in-place
  // writes: after 10 bytes are replaced by 6, an 8-byte value gets its own copy.
  if (length <= oldLength) {
    uint8_t* target = replaced ? segment->replacementValues[local]->data()
                               : segment->valueArea.data() + segment->valueOffsets[local];
    if (length > 0 && std::memcmp(target, value, length) != 0) std::memmove(target, value, length);
    segment->valueLengths[local] = static_cast<uint32_t>(length);
    return;
  }
  // The copies vector is sized to the whole segment on first need, and the offset is cleared
  // because the copy starts at 0.
  if (segment->replacementValues.size() <= local) segment->replacementValues.resize(segment->slots);
  segment->replacementValues[local] = std::vector<uint8_t>(value, value + length);
  segment->valueOffsets[local] = 0;
  segment->valueLengths[local] = static_cast<uint32_t>(length);
}

uint32_t FastArray::insert(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength) {
  const uint32_t existing = find(key, keyLength);
  if (existing != kNotFound) {
    replaceValue(existing, value, valueLength);
    return existing;
  }
  // A key not already present goes to the open append segment, which is opened on demand with the
  // running total as its first number.
  if (!appendSegment_) {
    auto segment = std::make_unique<Segment>();
    segment->first = slotTotal_;
    segments_.push_back(std::move(segment));
    appendSegment_ = segments_.size() - 1;
  }
  Segment& segment = *segments_[*appendSegment_];
  segment.keyOffsets.push_back(0);
  segment.keyLengths.push_back(static_cast<uint32_t>(keyLength));
  segment.valueOffsets.push_back(0);
  segment.valueLengths.push_back(static_cast<uint32_t>(valueLength));
  ++segment.slots;
  ++segment.live;
  // Inserted keys and values exist only as replacement copies, which is why their offsets are 0.
  segment.replacementKeys.resize(segment.slots);
  segment.replacementValues.resize(segment.slots);
  segment.replacementKeys.back() = std::vector<uint8_t>(key, key + keyLength);
  segment.replacementValues.back() = std::vector<uint8_t>(value, value + valueLength);
  const uint32_t global = slotTotal_;
  buckets_[hashDictionaryKey(key, keyLength)].push_back(global);
  // After 100 entries the segment is closed, so 250 new keys inserted into an empty index give
  // segments starting at 0, 100 and 200.
  if (segment.slots >= kAppendSegmentSize) appendSegment_.reset();
  ++slotTotal_;
  ++liveTotal_;
  return global;
}

}  // namespace vornik_private
