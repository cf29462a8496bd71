#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/services/service_process.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace zov::testing {

// `openssl s_server -www` on 127.0.0.1 with an ephemeral port (it binds port 0 itself and reports the
// port, so no other process can take it first), presenting `certificate` (its chain and key). Meant
// for TLS refusal tests: a client that trusts it gets a status page for any GET. `extraArguments`
// go to s_server as they are. The constructor returns once the port listens; the destructor stops it
// by pid. One thread owns it. Throws std::runtime_error when it cannot start.
class OpensslServer {
 public:
  explicit OpensslServer(CertificateFiles certificate, std::vector<std::string> extraArguments = {},
                         std::chrono::seconds lifetime = kDefaultServiceLifetime);
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;
  ~OpensslServer();

  int port() const { return port_; }
  std::string url() const;  // "https://127.0.0.1:PORT"
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // What s_server printed (handshake failures show up here).
  std::string output() const;

 private:
  TempDir dir_{"zov-s-server"};
  int port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace zov::testing
