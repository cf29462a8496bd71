#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace zov::testing {

// A TCP listener on 127.0.0.1 (ephemeral port, bound in this process) that never answers: for
// time-out tests.
//  - kAcceptAndStaySilent: a thread accepts every connection, reads and discards what arrives, and
//    never writes; connections stay open until destruction.
//  - kDropConnectionAttempts: the accept queue is kept full (backlog 0, filled by one connection of
//    its own) and nothing is accepted, so the kernel drops new connection attempts and a client's
//    connect() never completes.
// The destructor closes everything and joins the thread. The counters may be read from any thread.
class SilentListener {
 public:
  enum class Mode { kAcceptAndStaySilent, kDropConnectionAttempts };

  explicit SilentListener(Mode mode = Mode::kAcceptAndStaySilent);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT"
  std::string url(std::string_view scheme = "http") const;
  // Connections accepted so far (kAcceptAndStaySilent only).
  int acceptedConnections() const { return accepted_.load(); }
  // Bytes received on them so far.
  long long bytesReceived() const { return received_.load(); }

 private:
  void serve();

  platform::UniqueFd listener_;
  platform::UniqueFd filler_;  // kDropConnectionAttempts: the connection that fills the queue
  platform::UniqueFd stop_;    // eventfd that ends serve()
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<long long> received_{0};
  std::thread thread_;
};

}  // namespace zov::testing
