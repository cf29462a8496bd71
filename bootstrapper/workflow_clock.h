#pragma once

#include <chrono>

// The waits of the workflow (its loop ticks, the pause after launching the client). Tests give a
// clock that does not sleep, so a state's work can be checked without its real waiting time.
class WorkflowClock {
 public:
  virtual ~WorkflowClock() = default;
  virtual void sleepFor(std::chrono::microseconds duration) = 0;

  // The real clock: std::this_thread::sleep_for. Safe from any thread.
  static WorkflowClock& system();
};
