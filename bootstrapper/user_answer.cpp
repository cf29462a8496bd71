/*
 * Implements UserAnswer's sticky rules with compare-and-swap loops, so a cancel in the screen
 * state, or a confirmed quit in the pending action, outlasts every racing writer.
 */
#include "bootstrapper/user_answer.h"

namespace {

// Writes `value` into `field` unless `sticky` is there; false when `sticky` stays against another value.
bool writeUnless(std::atomic<int32_t>& field, int32_t sticky, int32_t value) {
  int32_t current = field.load();
  do {
    // A failed weak swap reloads current, so a sticky value that lands mid-loop is still caught;
    // writing sticky over sticky counts as success.
    if (current == sticky) return value == sticky;
  } while (!field.compare_exchange_weak(current, value));
  return true;
}

}  // namespace

bool UserAnswer::setScreenState(int32_t state) { return writeUnless(screenState_, kScreenCancelling, state); }

void UserAnswer::clearScreenState(int32_t seen) {
  if (seen == kScreenCancelling) return;
  screenState_.compare_exchange_strong(seen, kScreenNone);
}

bool UserAnswer::setPendingAction(int32_t action) {
  return writeUnless(pendingAction_, kActionQuitConfirmed, action);
}

int32_t UserAnswer::takePendingAction() {
  int32_t action = pendingAction_.load();
  do {
    // Returning 9 leaves the wait in place, so nothing is consumed.
    if (action == kActionAwaitingAnswer) return action;
  } while (!pendingAction_.compare_exchange_weak(action, kActionNone));
  return action;
}
