#pragma once

#include <mutex>
#include <string>

namespace qubo {

// A recursive mutex that carries a name for diagnostics. Shared by several threads; the thread that
// locks it may lock it again and must unlock it as often. Destroying it while held is a fault of
// the caller.
class NamedRecursiveLock {
 public:
  explicit NamedRecursiveLock(std::string name);
  NamedRecursiveLock(const NamedRecursiveLock&) = delete;
  NamedRecursiveLock& operator=(const NamedRecursiveLock&) = delete;

  void lock();
  void unlock();

  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  std::recursive_mutex mutex_;
};

}  // namespace qubo
