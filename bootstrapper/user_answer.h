#pragma once

#include <atomic>
#include <cstdint>

#include "bootstrapper/workflow_types.h"

// The user's answer to the run: the screen state (what the window, the desktop client or the install
// callback waits for; ZOVScreenState) and the window's pending action (ZOVUserAction). Every reader
// and writer goes through this class, so the rules live in one place:
//   - a cancel (screen state 4) is sticky: no later writer replaces it, and it is never cleared;
//   - a confirmed quit (action 5) stays pending until the worker takes it: neither the workflow's
//     wait (9) nor a later click of the window replaces it;
//   - any other action of the window replaces what is pending, the wait included;
//   - the worker takes an action only when it is not the wait, and an action written meanwhile stays
//     for its next look.
// The values are the plain ints the window, the desktop client and the engine callback see.
//
// Threads: any thread may call any method; both fields are atomics, each changed by a single
// compare-and-swap, so a rule is never broken by two writers racing.
class UserAnswer {
 public:
  int32_t screenState() const { return screenState_.load(); }
  bool isCancelling() const { return screenState_.load() == kScreenCancelling; }
  // Cancels the run (a confirmed quit, a quit signal, the lost channel, the shutdown).
  void cancel() { screenState_.store(kScreenCancelling); }
  // Moves the screen state to `state` unless a cancel is pending; false when the cancel stays
  // (then the caller must not wait for an answer nobody gives).
  bool setScreenState(int32_t state);
  // Clears the answer `seen` once it is acted on; a value written meanwhile, and a cancel, stay.
  void clearScreenState(int32_t seen);

  int32_t pendingAction() const { return pendingAction_.load(); }
  // The window's action; false when a confirmed quit is pending and stays.
  bool setPendingAction(int32_t action);
  // The workflow now waits for the window's answer (action 9); false when a confirmed quit is
  // pending and stays.
  bool awaitAction() { return setPendingAction(kActionAwaitingAnswer); }
  // Takes the pending action, leaving none; while the workflow waits (9) nothing is taken and 9 is
  // returned.
  int32_t takePendingAction();

 private:
  std::atomic<int32_t> screenState_{kScreenNone};
  std::atomic<int32_t> pendingAction_{kActionNone};
};
