#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "analytics/lockable_object.h"

// An ordered map and the lock that guards it. `insert` locks by itself; every other access (find,
// erase, iteration) is made by the owner while it holds `lock`. Values are not owned.
template <typename K, typename V>
class ObjectMap {
 public:
  // Inserts the pair when the key is new; true when inserted.
  bool insert(const K& key, V value) {
    std::lock_guard<LockableObject> guard(lock);
    return map.emplace(key, std::move(value)).second;
  }

  LockableObject lock;
  std::map<K, V> map;  // guarded by lock
};
