#pragma once

#include <pthread.h>

namespace gde {

// The engine's lock: a POSIX mutex. A failing pthread call is an unrecoverable fault of the process: it
// logs and exits with -21 (init), -22 (lock), -23 (unlock) or -24 (destroy). Satisfies BasicLockable,
// so std::lock_guard and std::condition_variable_any work with it.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace gde
