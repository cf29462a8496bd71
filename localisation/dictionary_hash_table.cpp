/*
 * Each bucket is a vector whose back is the head of the chain. `insert` appends, while `find` and
 * `remove` scan from the back, so the most recent entry with a key wins. Each link stores an
 * FNV-1a hash of the whole key, so full string comparisons happen only when the hashes match. The
 * bucket index comes from the sparse `hashDictionaryKey`, which the binary loader relies on to
 * place its entries.
 */
#include "localisation/dictionary_hash_table.h"

namespace vornik_private {
namespace {

// FNV-1a over every byte: tells most unequal keys of one bucket apart without reading them.
uint32_t wholeKeyHash(std::string_view key) {
  uint32_t hash = 2166136261u;
  for (char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace

uint32_t hashDictionaryKey(const uint8_t* key, size_t length) {
  // A 12-byte key gives a step of 2, so bytes 0, 2, …, 10 are read; a 3-byte key reads all 3
  // bytes. Reducing at every step keeps `hash * 32 + 255` well inside 32 bits.
  const size_t step = length < 5 ? 1 : length / 5;
  uint32_t hash = 0;
  for (size_t i = 0; i < length; i += step) hash = (hash * 32 + key[i]) % kBucketCount;
  return hash;
}

void DictionaryHashTable::insert(std::unique_ptr<DictionaryEntry> entry) {
  const uint32_t keyHash = wholeKeyHash(entry->key);
  buckets_[hashDictionaryKey(entry->key)].push_back({keyHash, std::move(entry)});
  ++size_;
}

void DictionaryHashTable::insertChain(uint32_t bucket, std::vector<std::unique_ptr<DictionaryEntry>> chain) {
  // A bucket number out of range drops the whole chain, and its entries are destroyed along with
  // `chain`.
  if (bucket >= kBucketCount) return;
  auto& links = buckets_[bucket];
  // The chain is walked backwards, so `chain[0]` is pushed last and becomes the head, in front of
  // the entries already there.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const uint32_t keyHash = wholeKeyHash((*it)->key);
    links.push_back({keyHash, std::move(*it)});
    ++size_;
  }
}

const DictionaryEntry* DictionaryHashTable::find(std::string_view key) const {
  const uint32_t keyHash = wholeKeyHash(key);
  const auto& links = buckets_[hashDictionaryKey(key)];
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (it->keyHash == keyHash && it->entry->key == key) return it->entry.get();
  }
  return nullptr;
}

bool DictionaryHashTable::remove(std::string_view key) {
  const uint32_t keyHash = wholeKeyHash(key);
  auto& links = buckets_[hashDictionaryKey(key)];
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (it->keyHash == keyHash && it->entry->key == key) {
      // `std::next(it).base()` turns the reverse iterator into a forward iterator to the same
      // element, which is the one `erase` needs.
      links.erase(std::next(it).base());
      --size_;
      return true;
    }
  }
  return false;
}

}  // namespace vornik_private
