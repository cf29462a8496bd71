#pragma once

namespace qubo {

class NamedRecursiveLock;

// Holds a NamedRecursiveLock for the guard's lifetime, so every way out of a scope unlocks it.
// A null lock makes a guard that does nothing.
class ScopedLock {
 public:
  explicit ScopedLock(NamedRecursiveLock* lock);
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock();

 private:
  NamedRecursiveLock* lock_;
};

}  // namespace qubo
