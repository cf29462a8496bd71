/*
 * Supplies the real WorkflowClock, a function-local static that sleeps the calling thread for each
 * requested duration.
 */
#include "bootstrapper/workflow_clock.h"

#include <thread>

namespace {

class SystemWorkflowClock : public WorkflowClock {
 public:
  void sleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

WorkflowClock& WorkflowClock::system() {
  static SystemWorkflowClock clock;
  return clock;
}
