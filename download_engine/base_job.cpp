/*
 * Changes a job's state with compare-and-swap loops, so concurrent callers never lose an update.
 */
#include "download_engine/base_job.h"

#include "download_engine/engine_logger.h"

namespace gde {

bool BaseJob::pauseJob() {
  int32_t current = state_.load();
  // A failed compare_exchange_weak reloads current, so the terminal check reruns on the fresh
  // state; running becomes paused, any other accepted state idle.
  do {
    if (current == kStopping || current == kStopped || current == kFinished) {
      getGDELogger()->info("BaseJob::pauseJob: job is either stopped or getting stopped");
      return false;
    }
  } while (!state_.compare_exchange_weak(current, current == kRunning ? kPaused : kIdle));
  return true;
}

bool BaseJob::resumeJob() {
  int32_t current = state_.load();
  do {
    if (current == kStopping || current == kStopped || current == kFinished) {
      getGDELogger()->info("BaseJob::resumeJob : job is either stopped or getting stopped");
      return false;
    }
  } while (!state_.compare_exchange_weak(current, kRunning));
  return true;
}

bool BaseJob::stopJob() {
  int32_t current = state_.load();
  // Stopped or finished jobs end stopped, all others stopping; always true.
  while (!state_.compare_exchange_weak(current,
                                       current == kStopped || current == kFinished ? kStopped : kStopping)) {
  }
  return true;
}

}  // namespace gde
