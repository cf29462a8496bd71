#include "foundation/logging/log_target_base.h"

namespace qubo {

LogTargetBase::LogTargetBase() { setLevel(30); }

LogTargetBase::~LogTargetBase() = default;

bool LogTargetBase::setName(const char* name) {
  if (name == nullptr) return false;
  name_ = name;
  return true;
}

void LogTargetBase::setLevel(int level) { level_.store(level, std::memory_order_relaxed); }

bool LogTargetBase::configure(const char* fileName, const char* folder) {
  (void)fileName;
  (void)folder;
  return enabled_;
}

void LogTargetBase::addRef() {
  std::lock_guard lock(mutex_);
  ++refCount_;
}

void LogTargetBase::release() {
  std::lock_guard lock(mutex_);
  --refCount_;
}

int LogTargetBase::getRefCount() const {
  std::lock_guard lock(mutex_);
  return refCount_;
}

}  // namespace qubo
