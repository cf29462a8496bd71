#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace qubo {

// The local message port "Cancel Port<pid>" through which another thread or process cancels the
// HTTP exchange running in process <pid>: a Unix datagram socket bound to that name in the abstract
// namespace. A message is a 32-bit message id in host byte order, optionally followed by data; id 1
// (kCancelMessageId) cancels, other ids are ignored. Only one object per process holds the port at a
// time (a second finds it taken and is not valid). Messages are taken only from the process's own
// user or from root, by the sender's kernel-supplied credentials.
// One thread uses an object; `send` may be called from any thread or process.
class HTTPCancelPort {
 public:
  static constexpr int32_t kCancelMessageId = 1;

  // "Cancel Port" followed by `pid` in decimal.
  static std::string portName(pid_t pid);
  // Sends message `messageId` to the port of process `pid`; false when nobody holds that port.
  static bool send(pid_t pid, int32_t messageId);

  // Binds this process's port when it is free.
  HTTPCancelPort();
  HTTPCancelPort(const HTTPCancelPort&) = delete;
  HTTPCancelPort& operator=(const HTTPCancelPort&) = delete;
  ~HTTPCancelPort() = default;

  bool valid() const { return static_cast<bool>(socket_); }
  // The socket to wait on for messages; -1 when not valid.
  int fd() const { return socket_.get(); }
  // Reads every pending message; true when one of them was a cancel from an accepted sender.
  bool receiveCancel();

 private:
  zov::platform::UniqueFd socket_;
};

}  // namespace qubo
