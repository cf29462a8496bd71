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

// How a test's nginx serves its files.
struct NginxOptions {
  std::string documentRoot;      // required: the folder served at "/"
  bool http = true;              // listen for plain HTTP
  bool https = false;            // listen for HTTPS (TLS 1.2 and 1.3) with `certificate`
  CertificateFiles certificate;  // its `chain` and `key` are used
  bool rangesOff = false;        // max_ranges 0: every GET is answered whole with 200
  std::string basicAuthUser;     // non-empty: Basic auth for every location
  std::string basicAuthPassword;
  std::string limitRate;     // nginx size per second and connection, e.g. "20m"; empty: none
  std::string serverConfig;  // raw lines added to each server block (locations, headers)
  std::string httpConfig;    // raw lines added to the http block (extra servers, maps)
  int workerProcesses = 1;
  std::chrono::seconds lifetime = kDefaultServiceLifetime;
};

// One line of the access log, with nginx's \xHH escapes decoded. Fields nginx had no value for read "-".
struct NginxAccessLogEntry {
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string uri;  // as requested, with the query
  int status = 0;
  long long bytesSent = 0;    // body bytes sent
  std::string range;          // the request's Range header
  std::string remoteUser;     // the Basic-auth user name (never the password)
  std::string contentLength;  // the request's Content-Length header
  std::string contentType;
  std::string userAgent;
  std::string acceptEncoding;
  std::string connection;   // the request's Connection header
  std::string requestBody;  // only when a location read the body (proxy_pass), escaped as \xHH
};

// nginx (nginx-light) on 127.0.0.1 with ephemeral ports, as a foreground master in its own process
// group, configured from NginxOptions in a private TempDir (pid file, logs, temporary folders).
// Running as root, its workers run as root too so that they can read TempDir roots (0700).
// The constructor returns once the ports listen; the destructor stops it by pid. One thread owns it;
// the log readers may be called from any thread. Throws std::runtime_error when nginx cannot start.
class NginxServer {
 public:
  explicit NginxServer(NginxOptions options);
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer();

  int httpPort() const { return httpPort_; }    // 0 when HTTP is off
  int httpsPort() const { return httpsPort_; }  // 0 when HTTPS is off
  std::string httpUrl() const;                  // "http://127.0.0.1:PORT"
  std::string httpsUrl() const;                 // "https://127.0.0.1:PORT"
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  const std::string& folder() const { return dir_.path(); }

  const std::string& accessLogPath() const { return accessLog_; }
  const std::string& errorLogPath() const { return errorLog_; }
  // Tab-separated: scheme, connection number, request number on it, TLS protocol, cipher, "r" when the
  // TLS session was resumed.
  const std::string& connectionLogPath() const { return connectionLog_; }
  std::vector<NginxAccessLogEntry> accessLogEntries() const;
  // nginx writes a line once the answer is sent, so a client may finish first: waits until the log
  // holds at least `count` lines. False when `timeout` passes first.
  bool waitForAccessLogEntries(size_t count, std::chrono::milliseconds timeout) const;

  // The nginx.conf text for `options` with the private files under `folder` (which must exist) and the
  // given ports (0: that listener is off). A Basic-auth user needs `folder`/htpasswd (writeHtpasswd).
  // For scripts and the demo, which run nginx themselves:
  //   nginx -e FOLDER/error.log -p FOLDER -c FOLDER/nginx.conf
  static std::string renderConfig(const NginxOptions& options, const std::string& folder, int httpPort,
                                  int httpsPort);
  // Writes `folder`/htpasswd with one user, the password hashed by `openssl passwd -apr1` (given to
  // it on standard input, never on a command line).
  static void writeHtpasswd(const std::string& folder, const std::string& user, const std::string& password);

 private:
  NginxOptions options_;
  TempDir dir_{"zov-nginx"};
  std::string accessLog_;
  std::string errorLog_;
  std::string connectionLog_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

// Splits one access-log line of NginxServer's format; a line in another format gives an empty method.
NginxAccessLogEntry parseNginxAccessLogLine(const std::string& line);

}  // namespace zov::testing
