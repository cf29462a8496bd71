/*
 * Locks the given NamedRecursiveLock on construction and unlocks it on destruction, doing neither
 * for null.
 */
#include "foundation/threads/scoped_lock.h"

#include "foundation/threads/named_recursive_lock.h"

namespace qubo {

ScopedLock::ScopedLock(NamedRecursiveLock* lock) : lock_(lock) {
  if (lock_ != nullptr) lock_->lock();
}

ScopedLock::~ScopedLock() {
  if (lock_ != nullptr) lock_->unlock();
}

}  // namespace qubo
