#pragma once

#include <sys/types.h>

#include <string>

namespace CommunicationBridge {

// The FIFOs of a channel lie in a folder every user can write (/tmp), so nothing found at their paths
// is trusted as it is.

// True when `name` can be the base of FIFO names: not empty, not "." or "..", no '/' and no NUL.
bool isValidChannelName(const std::string& name);

// Makes the FIFO at `path` with mode 0600 (the umask is left alone) unless something already exists
// there. A FIFO made here for `peer` (a user other than this process's) is handed to that user. 0,
// or the errno of the failure (EEXIST is not a failure: the thing at the path is checked on open).
int makeChannelFifo(const std::string& path, uid_t peer);

// Opens `path` with `flags` | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC and accepts the descriptor only when
// it is a FIFO owned by root or by `peer`; group or other access is taken away (fchmod 0600). The
// descriptor, or -1 with `error` set: the open's errno, or EPERM for a refused file (a link, another
// user's FIFO, a non-FIFO, access that cannot be tightened).
int openChannelFifo(const std::string& path, int flags, uid_t peer, int& error);

}  // namespace CommunicationBridge
