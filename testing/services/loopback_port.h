#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>

namespace zov::testing {

// Helpers for services that listen on 127.0.0.1. Every function is safe to call from any thread.

// The IPv4 socket address 127.0.0.1:`port`.
sockaddr_in loopbackAddress(int port);

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released). Another process
// may take it before the caller binds it: services started on it check that they really hold it and
// retry with a new port otherwise. Throws std::runtime_error when no socket can be bound.
int freeLoopbackPort();

// True once a TCP connection to 127.0.0.1:`port` succeeds, false when `timeout` passes first.
bool waitForPort(int port, std::chrono::milliseconds timeout);

// True when a socket listening on 127.0.0.1:`port` is held open by a process of the process group
// `processGroup`: tells our own server apart from a stranger that took the port first.
bool isPortHeldByProcessGroup(int port, pid_t processGroup);

}  // namespace zov::testing
