#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/services/service_process.h"
#include "testing/temp_dir.h"

namespace zov::testing {

// One request as the fault server logged it.
struct FaultRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string range;           // the Range header ("" when none)
  std::string ifRange;         // the If-Range header
  bool authorization = false;  // an Authorization header was present (its value is never logged)
  bool proxied = false;        // the request line held an absolute URL: the client took the server for its proxy
  std::string cookie;
  std::string host;  // the Host header
  int status = 0;
  long long bytes = 0;  // body bytes sent
  double time = 0;      // seconds of the server's monotonic clock when the request arrived
};

// The fault-injecting HTTP server (testing/fault_http_server.py, Python standard library) serving the
// files below `root` on 127.0.0.1 (and `secondHost`, e.g. "127.0.0.2", on a port of its own) with
// ephemeral ports. Faults are chosen per request by query parameters (see the script's header):
// fail_status/fail_count (5xx storms), short (short 206), wrong_range, liar, no_ranges, no_length (HEAD),
// partial_from (206 to a request without Range), stall_after, cut_after, etag_change_after, digest/basic,
// proxy_basic (the server as a proxy that answers 407 until its credentials come), redirect_to, loop,
// set_cookie/need_cookie,
// corrupt_segment/corrupt_size/corrupt_times (a segment served corrupted, then right on the retry),
// no_etag, delay. The constructor returns once the ports are known; the destructor stops the server by pid.
// One thread owns it; requests() may be called from any thread, and returns once every request the
// server has begun is logged (a client can hold an answer before the server has written its line).
class FaultHttpServer {
 public:
  explicit FaultHttpServer(std::string root, std::string secondHost = "",
                           std::chrono::seconds lifetime = kDefaultServiceLifetime);
  FaultHttpServer(const FaultHttpServer&) = delete;
  FaultHttpServer& operator=(const FaultHttpServer&) = delete;
  ~FaultHttpServer();

  int port() const { return port_; }
  int secondPort() const { return secondPort_; }
  // "http://127.0.0.1:PORT" + pathAndQuery (which starts with "/").
  std::string url(const std::string& pathAndQuery) const;
  std::string secondUrl(const std::string& pathAndQuery) const;
  std::vector<FaultRequest> requests() const;
  const std::string& logPath() const { return log_; }

 private:
  TempDir dir_{"zov-fault-http"};
  std::string root_;
  std::string secondHost_;
  std::string log_;
  int port_ = 0;
  int secondPort_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace zov::testing
