/*
 * Starts openssl s_server on an ephemeral loopback port and learns that port from the server's own
 * output. The constructor builds the command line and hands it to ServiceProcess, which writes
 * everything s_server prints to a file in the TempDir. It then polls that output until the ACCEPT
 * line appears, and waits until the port is held by the process group. A server that never
 * announces a port, or never listens on it, is stopped and its output is quoted in the thrown
 * error.
 */
#include "testing/services/openssl_server.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zov::testing {
namespace {

constexpr std::chrono::seconds kStartTimeout{20};

// The port from s_server's "ACCEPT 127.0.0.1:PORT" line, or 0 while it has not printed it.
int announcedPort(const std::string& output) {
  const std::string marker = "ACCEPT 127.0.0.1:";
  const size_t at = output.find(marker);
  if (at == std::string::npos) return 0;
  const size_t end = output.find('\n', at);
  if (end == std::string::npos) return 0;
  return std::atoi(output.c_str() + at + marker.size());
}

}  // namespace

OpensslServer::OpensslServer(CertificateFiles certificate, std::vector<std::string> extraArguments,
                             std::chrono::seconds lifetime) {
  std::vector<std::string> argv = {"openssl",     "s_server",      "-accept",
                                   "127.0.0.1:0", "-cert",         certificate.certificate,
                                   "-key",        certificate.key, "-www"};
  // The chain is passed only when it is a separate, non-empty file, so a certificate file that is
  // its own chain is not given twice.
  if (certificate.chain != certificate.certificate && !certificate.chain.empty()) {
    argv.insert(argv.end(), {"-cert_chain", certificate.chain});
  }
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<ServiceProcess>(argv, dir_ / "s_server.out", lifetime);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The loop also ends as soon as the process exits, so a server that fails at once does not wait
  // out the timeout.
  while (port_ == 0 && process_->running() && std::chrono::steady_clock::now() < deadline) {
    port_ = announcedPort(process_->output());
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ == 0 || !process_->waitUntilListening({port_}, kStartTimeout)) {
    process_->stop();
    throw std::runtime_error("openssl s_server did not start:\n" + process_->output());
  }
}

OpensslServer::~OpensslServer() = default;

std::string OpensslServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string OpensslServer::output() const { return process_ ? process_->output() : std::string(); }

}  // namespace zov::testing
