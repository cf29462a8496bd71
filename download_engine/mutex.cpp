/*
 * Wraps each pthread mutex call and turns any nonzero result into a logged exit through fail(), so
 * callers never see a failed lock.
 */
#include "download_engine/mutex.h"

#include <cerrno>
#include <cstdlib>

#include "download_engine/engine_logger.h"

namespace gde {

namespace {
[[noreturn]] void fail(const char* what, int err, int status) {
  getGDELogger()->error(nullptr, "%s %d", what, err);
  std::exit(status);
}
}  // namespace

Mutex::Mutex() {
  if (int err = pthread_mutex_init(&mutex_, nullptr)) fail("Error initializing mutex", err, -21);
}

Mutex::~Mutex() {
  if (int err = pthread_mutex_destroy(&mutex_)) fail("Error deleting mutex", err, -24);
}

void Mutex::lock() {
  if (int err = pthread_mutex_lock(&mutex_)) fail("Error acquiring mutex", err, -22);
}

bool Mutex::try_lock() {
  int err = pthread_mutex_trylock(&mutex_);
  if (err == 0) return true;
  // EBUSY only means another thread holds it, the one non-fatal result; any other error exits with
  // -22 like lock().
  if (err != EBUSY) fail("Error acquiring mutex", err, -22);
  return false;
}

void Mutex::unlock() {
  if (int err = pthread_mutex_unlock(&mutex_)) fail("Error releasing mutex", err, -23);
}

}  // namespace gde
