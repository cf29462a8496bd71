#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/services/service_process.h"
#include "testing/temp_dir.h"

namespace zov::testing {

// How a TinyproxyServer is set up.
struct TinyproxyOptions {
  std::string user;  // non-empty: BasicAuth with this user and password (407 without them)
  std::string password;
  std::string extraConfig;  // raw tinyproxy.conf lines
  std::chrono::seconds lifetime = kDefaultServiceLifetime;
};

// tinyproxy in the foreground on 127.0.0.1 with an ephemeral port and a config file in a private
// TempDir; forwards plain HTTP requests and opens CONNECT tunnels to any port. The constructor returns
// once the port listens; the destructor stops it by pid. One thread owns it; the log readers may be
// called from any thread. Throws std::runtime_error when tinyproxy cannot start.
class TinyproxyServer {
 public:
  explicit TinyproxyServer(TinyproxyOptions options = {});
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;
  ~TinyproxyServer();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT", no credentials
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  const std::string& logPath() const { return log_; }
  std::string log() const;
  // How many requests reached the proxy so far (each "GET http://..." or "CONNECT host:port" it read,
  // including those it refused with 407).
  int requestCount() const;

 private:
  TinyproxyOptions options_;
  TempDir dir_{"zov-tinyproxy"};
  std::string log_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace zov::testing
