#pragma once

#include <cstdint>

namespace qubo {

// An auto-reset event object behind a plain C-style interface; callers hold only the pointer.
// Any thread may set it and one or more may wait. A wait that returns 0 consumes the signal, so
// one `SetEvnt` releases at most one waiter; a signal given while nobody waits stays for the next
// wait; two sets before a wait count as one. A wait that times out leaves a signal that arrives
// after it untouched, so no signal is lost. The event must outlive every call on it.
struct QUBO_Event_t;

// A new event, not signalled; null on failure.
QUBO_Event_t* CreateEvnt();
// Signals the event and wakes one waiter. A null event is ignored.
void SetEvnt(QUBO_Event_t* event);
// Waits at most `timeoutMs` milliseconds (-1: without limit) for the signal and consumes it.
// Returns 0 signalled, 1 timed out, 2 error (also for a null event, without blocking).
int WaitforEvent(QUBO_Event_t* event, int64_t timeoutMs);
// Frees the event: 0, or -1 for a null event.
int DestroyEvent(QUBO_Event_t* event);

}  // namespace qubo
