#pragma once

#include <pthread.h>

namespace qubo {

// Entry function of a thread; its result is ignored.
using ThreadFunction = void* (*)(void* argument);

// A joinable thread. Owned by one controlling thread, which creates and later joins; the handle
// itself is not shared. `create` does not look at a thread already held: the handle takes the new
// one, so the owner must join (or knowingly `reset`) before creating again.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  // Starts function(argument) on a new joinable thread; `thread`, when given, also receives it.
  // False when `function` is null or the thread cannot be created.
  bool create(ThreadFunction function, void* argument, pthread_t* thread = nullptr);
  // Waits for the thread and clears the handle. False at once when no thread is held (`error`
  // untouched); false with the system error number in `error` when the join fails.
  bool join(int* error = nullptr);
  // Forgets the thread without joining or detaching it.
  void reset();

 private:
  pthread_t thread_{};
  bool held_ = false;
};

}  // namespace qubo
