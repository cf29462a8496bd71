#include "foundation/threads/qubo_event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <limits>
#include <new>

#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"

namespace qubo {

struct QUBO_Event_t {
  pthread_mutex_t mutex;
  pthread_cond_t condition;    // on CLOCK_MONOTONIC, so a change of the wall clock moves no deadline
  unsigned char notSignalled;  // guarded by `mutex`; 1 = not signalled
};

namespace {

constexpr const char* kComponent = "QUBOEvents";
constexpr const char* kInternalComponent = "QUBOEventsIntl";

bool initialiseEvent(QUBO_Event_t* event) {
  event->notSignalled = 0;
  if (::pthread_mutex_init(&event->mutex, nullptr) != 0) {
    utilsLog(nullptr, kLogError, kInternalComponent, "", "Failed to initialise the Mutex");
    return false;
  }
  pthread_condattr_t attributes;
  bool ok = ::pthread_condattr_init(&attributes) == 0;
  if (ok) {
    ok = ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
         ::pthread_cond_init(&event->condition, &attributes) == 0;
    ::pthread_condattr_destroy(&attributes);
  }
  if (!ok) {
    utilsLog(nullptr, kLogError, kInternalComponent, "", "Failed to initialise the Condition Variable");
    ::pthread_mutex_destroy(&event->mutex);
    return false;
  }
  return true;
}

// The absolute monotonic deadline `timeoutMs` from now; false when it lies beyond what a timespec
// holds, which is as good as no limit.
bool deadlineAfter(int64_t timeoutMs, timespec& deadline) {
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int64_t seconds = timeoutMs / 1000;
  if (seconds > std::numeric_limits<time_t>::max() - deadline.tv_sec - 1) return false;
  deadline.tv_sec += static_cast<time_t>(seconds);
  deadline.tv_nsec += static_cast<long>((timeoutMs % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return true;
}

}  // namespace

QUBO_Event_t* CreateEvnt() {
  auto* event = new (std::nothrow) QUBO_Event_t;
  if (event == nullptr || !initialiseEvent(event)) {
    delete event;
    utilsLog(nullptr, kLogWarn, kComponent, "", "Failed in CreateEvnt");
    return nullptr;
  }
  ::pthread_mutex_lock(&event->mutex);
  event->notSignalled = 1;
  ::pthread_mutex_unlock(&event->mutex);
  return event;
}

void SetEvnt(QUBO_Event_t* event) {
  if (event == nullptr) {
    utilsLog(nullptr, kLogError, kComponent, "", "NULL QUBO_Event_t object passed in SetEvnt ");
    return;
  }
  ::pthread_mutex_lock(&event->mutex);
  event->notSignalled = 0;
  ::pthread_cond_signal(&event->condition);
  ::pthread_mutex_unlock(&event->mutex);
}

int WaitforEvent(QUBO_Event_t* event, int64_t timeoutMs) {
  if (event == nullptr) {
    utilsLog(nullptr, kLogError, kComponent, "", "NULL QUBO_Event_t object passed in WaitforEvent ");
    return 2;
  }
  // One deadline for the whole wait, so spurious wake-ups never stretch it.
  timespec deadline{};
  const bool limited = timeoutMs != -1 && deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs, deadline);

  ::pthread_mutex_lock(&event->mutex);
  int result = 0;
  while (event->notSignalled) {
    const int rc = limited ? ::pthread_cond_timedwait(&event->condition, &event->mutex, &deadline)
                           : ::pthread_cond_wait(&event->condition, &event->mutex);
    if (!event->notSignalled) break;  // signalled, even if the deadline passed at the same moment
    if (rc == ETIMEDOUT) {
      result = 1;
      break;
    }
    if (rc != 0) {
      result = 2;
      break;
    }
  }
  // The signal is consumed only by the wait that reports it, inside the section that saw it: a
  // set that follows a time-out stays for the next wait.
  if (result == 0) event->notSignalled = 1;
  ::pthread_mutex_unlock(&event->mutex);
  return result;
}

int DestroyEvent(QUBO_Event_t* event) {
  if (event == nullptr) {
    utilsLog(nullptr, kLogError, kComponent, "", "NULL QUBO_Event_t object passed in DestroyEvent ");
    return -1;
  }
  ::pthread_cond_destroy(&event->condition);
  ::pthread_mutex_destroy(&event->mutex);
  delete event;
  return 0;
}

}  // namespace qubo
