/*
 * Implements the listener that accepts TCP connections on loopback but never answers. The
 * constructor binds to port 0 and reads back the port the kernel chose, then takes one of two
 * paths. In kDropConnectionAttempts it listens with backlog 0, fills the queue with its own
 * connection, and starts no thread. Otherwise it listens, creates an eventfd and starts serve,
 * which polls the eventfd, the listener and every accepted client, discarding what arrives. The
 * destructor writes to the eventfd to end that loop and joins; the two counters are atomics
 * written by the serve thread and read from others.
 */
#include "testing/services/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "testing/services/loopback_port.h"

namespace zov::testing {
namespace {

using platform::UniqueFd;

// Appends strerror(errno), so it must be called straight after the failing call, before anything
// else can overwrite errno.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

SilentListener::SilentListener(Mode mode) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) fail("socket");
  // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into the
  // same address.
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("getsockname");
  port_ = ntohs(address.sin_port);

  if (mode == Mode::kDropConnectionAttempts) {
    // With backlog 0 the queue holds one connection; ours takes that place for good.
    if (::listen(listener_.get(), 0) != 0) fail("listen");
    // This connect completes against the listening socket without being accepted, so it stays
    // queued for the listener's lifetime.
    filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in target = loopbackAddress(port_);
    if (!filler_ ||
        ::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      fail("connect to own listener");
    }
    // No thread and no eventfd in this mode, so thread_ is not joinable and the destructor skips
    // the eventfd write.
    return;
  }
  if (::listen(listener_.get(), 64) != 0) fail("listen");
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!stop_) fail("eventfd");
  thread_ = std::thread([this] { serve(); });
}

// Writing 1 makes the eventfd readable, which wakes serve's poll; (void)! discards the write's
// result without a warning.
SilentListener::~SilentListener() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

std::string SilentListener::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

void SilentListener::serve() {
  std::vector<UniqueFd> clients;
  char buffer[4096];
  while (true) {
    // Rebuilt each round because clients changes; entries 0 and 1 are fixed, so entry i from 2 on
    // matches clients[i - 2].
    std::vector<pollfd> fds = {{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (const auto& client : clients) fds.push_back({client.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the eventfd, including an error, ends the loop; accepted clients close as the
    // vector is destroyed.
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) {
        accepted_.fetch_add(1);
        clients.push_back(std::move(client));
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A client that hung up is dropped; one that sent bytes is kept waiting for an answer.
      if (n > 0) {
        received_.fetch_add(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        for (auto& client : clients) {
          if (client.get() == fds[i].fd) client.reset();
        }
      }
    }
    std::erase_if(clients, [](const UniqueFd& fd) { return !fd; });
  }
}

}  // namespace zov::testing
