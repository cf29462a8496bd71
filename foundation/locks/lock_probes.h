#pragma once

#include <cstdint>
#include <string>

namespace qubo {

// True when another holder has the SimpleLock of `projectId`; never takes it.
bool isLockHeld(uint32_t projectId);

// True when a slot of that SlotSemaphore is taken, or when it cannot be attached. A set that the probe
// itself had to create is removed again before it returns.
bool isSlotSemaphoreInUse(uint32_t projectId, int slotCount, int keyPathKind = 0,
                          const std::string& name = "", bool flag = false);

}  // namespace qubo
