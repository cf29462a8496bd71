#include "localisation/dictionary_hash_table.h"

namespace vornik_private {

uint32_t hashDictionaryKey(const uint8_t* key, size_t length) {
  const size_t step = length < 5 ? 1 : length / 5;
  uint32_t hash = 0;
  for (size_t i = 0; i < length; i += step) hash = (hash * 32 + key[i]) % kBucketCount;
  return hash;
}

DictionaryHashTable::~DictionaryHashTable() {
  // Chains are unlinked one entry at a time: a long chain must not recurse through its destructors.
  for (auto& head : buckets_) {
    while (head) head = std::move(head->next);
  }
}

void DictionaryHashTable::insert(std::unique_ptr<DictionaryEntry> entry) {
  auto& head = buckets_[hashDictionaryKey(entry->key)];
  entry->next = std::move(head);
  head = std::move(entry);
  ++size_;
}

void DictionaryHashTable::insertChain(uint32_t bucket, std::unique_ptr<DictionaryEntry> head,
                                      DictionaryEntry* tail) {
  if (!head || bucket >= kBucketCount) return;
  for (const DictionaryEntry* entry = head.get(); entry != nullptr; entry = entry->next.get()) ++size_;
  tail->next = std::move(buckets_[bucket]);
  buckets_[bucket] = std::move(head);
}

const DictionaryEntry* DictionaryHashTable::find(std::string_view key) const {
  for (const DictionaryEntry* entry = buckets_[hashDictionaryKey(key)].get(); entry != nullptr;
       entry = entry->next.get()) {
    if (entry->key == key) return entry;
  }
  return nullptr;
}

bool DictionaryHashTable::remove(std::string_view key) {
  std::unique_ptr<DictionaryEntry>* link = &buckets_[hashDictionaryKey(key)];
  while (*link) {
    if ((*link)->key == key) {
      std::unique_ptr<DictionaryEntry> removed = std::move(*link);
      *link = std::move(removed->next);
      --size_;
      return true;
    }
    link = &(*link)->next;
  }
  return false;
}

}  // namespace vornik_private
