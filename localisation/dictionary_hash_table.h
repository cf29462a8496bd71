#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "localisation/zstring.h"

namespace vornik_private {

constexpr uint32_t kBucketCount = 1021;

// h = (h * 32 + byte) mod 1021 over the key's bytes, every byte of a key shorter than 5 bytes and
// every (length / 5)-th byte of a longer one. Binary files place their entries by this hash.
uint32_t hashDictionaryKey(const uint8_t* key, size_t length);
inline uint32_t hashDictionaryKey(std::string_view key) {
  return hashDictionaryKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// One stored key (bytes) and its value.
struct DictionaryEntry {
  std::string key;
  vornik::ZStringBody value;
};

// 1021 chained buckets. A chain is searched from its head; the first equal key is found. A chain is
// kept as an array, head last, with a hash of each whole key beside it, so that a search reads one
// array and compares keys only where those hashes agree.
class DictionaryHashTable {
 public:
  DictionaryHashTable() = default;
  DictionaryHashTable(const DictionaryHashTable&) = delete;
  DictionaryHashTable& operator=(const DictionaryHashTable&) = delete;

  // Pushes the entry at the head of bucket hash(key).
  void insert(std::unique_ptr<DictionaryEntry> entry);
  // Puts `chain` (in its order) in front of bucket `bucket`'s entries; `bucket` < 1021.
  void insertChain(uint32_t bucket, std::vector<std::unique_ptr<DictionaryEntry>> chain);
  const DictionaryEntry* find(std::string_view key) const;
  // Unlinks and destroys the first entry with an equal key; false when there is none.
  bool remove(std::string_view key);
  size_t size() const { return size_; }

 private:
  struct Link {
    uint32_t keyHash;
    std::unique_ptr<DictionaryEntry> entry;
  };
  std::array<std::vector<Link>, kBucketCount> buckets_;
  size_t size_ = 0;
};

}  // namespace vornik_private
