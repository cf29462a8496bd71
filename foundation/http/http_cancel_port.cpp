/*
 * Implements HTTPCancelPort over Linux abstract-namespace Unix datagram sockets. The static send
 * opens a throwaway socket and sends a 4-byte id to the address derived from the target pid. The
 * constructor binds that same address for the current process with SO_PASSCRED, and leaves socket_
 * empty when any step fails. receiveCancel drains every pending datagram without blocking and
 * reports a cancel only when it comes from root or the same effective user.
 */
#include "foundation/http/http_cancel_port.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace qubo {
namespace {

// The abstract-namespace address of `name` (a leading NUL, then the name without a terminator).
socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // Names longer than sun_path minus the leading NUL are cut. The returned length ends at the last
  // name byte, which is what delimits an abstract name: Cancel Port1234 (15 bytes) gives 2 + 1 +
  // 15 = 18 on Linux.
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

std::string HTTPCancelPort::portName(pid_t pid) { return "Cancel Port" + std::to_string(pid); }

bool HTTPCancelPort::send(pid_t pid, int32_t messageId) {
  zov::platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  sockaddr_un address;
  const socklen_t length = abstractAddress(portName(pid), address);
  // True only when all 4 bytes went out; with no socket bound to the name, sendto fails.
  return ::sendto(socket.get(), &messageId, sizeof messageId, MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&address), length) == static_cast<ssize_t>(sizeof messageId);
}

HTTPCancelPort::HTTPCancelPort() {
  socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_) return;
  // The kernel then attaches each sender's credentials, so that a stranger's message can be ignored.
  const int on = 1;
  sockaddr_un address;
  const socklen_t length = abstractAddress(portName(::getpid()), address);
  // Binding fails when another socket already holds the name, which leaves this object invalid.
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    socket_.reset();
  }
}

bool HTTPCancelPort::receiveCancel() {
  if (!socket_) return false;
  bool cancel = false;
  while (true) {
    int32_t messageId = 0;
    char data[512];
    // The first 4 bytes land in messageId and up to 512 more in data, which is never read.
    iovec parts[2] = {{&messageId, sizeof messageId}, {data, sizeof data}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more pending
    }
    const ucred* sender = nullptr;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
          header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(header));
      }
    }
    // A datagram without credentials, or one from another non-root user, is ignored.
    const bool trusted = sender != nullptr && (sender->uid == 0 || sender->uid == ::geteuid());
    // Every pending datagram is read even after a cancel is found, so none is left over for a
    // later call.
    if (trusted && n >= static_cast<ssize_t>(sizeof messageId) && messageId == kCancelMessageId)
      cancel = true;
  }
  return cancel;
}

}  // namespace qubo
