/*
 * Each answer comes from a temporary lock object that is destroyed before the function returns.
 */
#include "foundation/locks/lock_probes.h"

#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"

namespace qubo {

bool isLockHeld(uint32_t projectId) { return SimpleLock(projectId).isLockedElsewhere(); }

bool isSlotSemaphoreInUse(uint32_t projectId, int slotCount, int keyPathKind, const std::string& name,
                          bool flag) {
  // The constructor has already tried to attach; a second attach returns at once on success, else
  // it tries again.
  SlotSemaphore probe(projectId, slotCount, keyPathKind, name, flag);
  if (!probe.attach()) return true;
  return probe.isInUse();
}

}  // namespace qubo
