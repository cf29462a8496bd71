/*
 * Starts a joinable pthread through a heap record that carries the function and its argument, then
 * tracks the thread until it is joined or reset.
 */
#include "foundation/threads/thread_handle.h"

#include <new>

namespace qubo {
namespace {

// Handed to the new thread, which frees it.
struct ThreadStartRecord {
  ThreadFunction function;
  void* argument;
};

void* threadTrampoline(void* data) {
  // Both fields are copied before the record is freed, so the new thread alone frees it, before
  // the function runs.
  auto* record = static_cast<ThreadStartRecord*>(data);
  const ThreadFunction function = record->function;
  void* const argument = record->argument;
  delete record;
  function(argument);
  return nullptr;
}

}  // namespace

bool ThreadHandle::create(ThreadFunction function, void* argument, pthread_t* thread) {
  if (function == nullptr) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  auto* record = new (std::nothrow) ThreadStartRecord{function, argument};
  bool started = false;
  if (record != nullptr) {
    pthread_t created{};
    if (::pthread_create(&created, &attributes, threadTrampoline, record) == 0) {
      thread_ = created;
      held_ = true;
      if (thread != nullptr) *thread = created;
      started = true;
    } else {
      // When pthread_create fails, no thread took the record, so it is freed here.
      delete record;
    }
  }
  ::pthread_attr_destroy(&attributes);
  return started;
}

bool ThreadHandle::join(int* error) {
  if (!held_) return false;
  const int rc = ::pthread_join(thread_, nullptr);
  // The handle stays held after a failed join, so the caller may try to join again.
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return false;
  }
  if (error != nullptr) *error = 0;
  reset();
  return true;
}

void ThreadHandle::reset() {
  thread_ = pthread_t{};
  held_ = false;
}

}  // namespace qubo
