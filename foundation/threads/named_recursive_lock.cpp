/*
 * Forwards lock and unlock to a recursive mutex, so one thread can nest holds of the same lock.
 */
#include "foundation/threads/named_recursive_lock.h"

#include <utility>

namespace qubo {

NamedRecursiveLock::NamedRecursiveLock(std::string name) : name_(std::move(name)) {}

void NamedRecursiveLock::lock() { mutex_.lock(); }

void NamedRecursiveLock::unlock() { mutex_.unlock(); }

}  // namespace qubo
