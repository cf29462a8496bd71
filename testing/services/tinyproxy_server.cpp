/*
 * Starts tinyproxy as a child process on a loopback port, with its config written into the
 * object's own temporary folder, and reads its log back. When the process exits before its port
 * listens, the constructor retries on a new port, up to five times. When the process is still
 * running but not listening, it stops trying at once. The console output and log of every failed
 * try go into the thrown error.
 */
#include "testing/services/tinyproxy_server.h"

#include <sstream>
#include <stdexcept>

#include "testing/services/loopback_port.h"

namespace zov::testing {
namespace {

// Only a try whose process exited on its own earns another attempt with a new port.
constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kStartTimeout{20};

}  // namespace

TinyproxyServer::TinyproxyServer(TinyproxyOptions options) : options_(std::move(options)) {
  log_ = dir_ / "tinyproxy.log";
  std::string failures;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A new port each try, so a retry never reuses the port the failed try was given.
    port_ = freeLoopbackPort();
    std::ostringstream config;
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 60\n"
           << "LogFile \"" << log_ << "\"\n"
           << "LogLevel Info\n"
           << "PidFile \"" << (dir_ / "tinyproxy.pid") << "\"\n"
           << "MaxClients 100\n"
           << "Allow 127.0.0.1\n";
    // BasicAuth is written only for a non-empty user; an empty password is written as it stands.
    if (!options_.user.empty()) config << "BasicAuth " << options_.user << " " << options_.password << "\n";
    config << options_.extraConfig << "\n";
    // 0600 because the file may hold the BasicAuth password.
    writeFile(dir_ / "tinyproxy.conf", config.str(), 0600);
    // An empty log for each try, so the error text and requestCount hold only this try's lines.
    writeFile(log_, "");
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"}, dir_ / "tinyproxy.out",
        options_.lifetime);
    if (process_->waitUntilListening({port_}, kStartTimeout)) return;
    // Read before stop(), which ends the process, so it tells whether tinyproxy exited by itself.
    const bool exited = !process_->running();
    process_->stop();
    failures += process_->output() + readFile(log_);
    process_.reset();
    if (!exited) break;
  }
  throw std::runtime_error("tinyproxy did not start:\n" + failures);
}

TinyproxyServer::~TinyproxyServer() = default;

std::string TinyproxyServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyproxyServer::log() const { return readFile(log_); }

// Rereads the whole log on every call and counts matching lines, so the count covers every try
// since the log was emptied.
int TinyproxyServer::requestCount() const {
  std::istringstream text(log());
  std::string line;
  int count = 0;
  while (std::getline(text, line)) {
    if (line.find("]: Request (file descriptor") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace zov::testing
