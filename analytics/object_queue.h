#pragma once

#include <deque>

#include "analytics/lockable_object.h"

// A double-ended queue and the lock that guards it; the owner pushes at the back and pops at the
// front while it holds `lock`. The elements are not owned.
template <typename T>
class ObjectQueue {
 public:
  LockableObject lock;
  std::deque<T> queue;  // guarded by lock
};
