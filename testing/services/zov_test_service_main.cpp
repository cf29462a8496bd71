// zov_test_service: runs one loopback test service for a shell script, prints what the script needs
// as key=value lines followed by "ready", and stops it on SIGTERM, SIGINT or SIGHUP (or after
// --lifetime seconds). Everything it made (certificates, configuration, logs) is removed on exit.
//
//   zov_test_service nginx --root DIR [--no-http] [--https] [--ranges-off] [--limit-rate RATE]
//                          [--workers N] [--basic-auth-user USER]  (password from ZOV_TEST_SERVICE_PASSWORD)
//       http_url= https_url= ca_file= access_log= error_log= connection_log= pid=
//   zov_test_service tinyproxy [--user USER]             (password from ZOV_TEST_SERVICE_PASSWORD)
//       proxy_url= log= pid=
//   common: [--lifetime SECONDS] (default 900)
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/services/nginx_server.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/services/tinyproxy_server.h"

namespace {

using namespace zov::testing;

int usage() {
  std::fprintf(
      stderr,
      "usage: zov_test_service nginx --root DIR [--no-http] [--https] [--ranges-off] [--limit-rate R]\n"
      "                              [--workers N] [--basic-auth-user USER] [--lifetime SECONDS]\n"
      "       zov_test_service tinyproxy [--user USER] [--lifetime SECONDS]\n"
      "Passwords come from ZOV_TEST_SERVICE_PASSWORD.\n");
  return 2;
}

std::string password() {
  const char* value = std::getenv("ZOV_TEST_SERVICE_PASSWORD");
  return value ? value : "";
}

// Blocks until a stop signal arrives or `lifetime` passes.
void waitForStop(std::chrono::seconds lifetime) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  timespec timeout{static_cast<time_t>(lifetime.count()), 0};
  while (::sigtimedwait(&signals, nullptr, &timeout) < 0 && errno == EINTR) {
  }
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  // The stop signals are taken by sigtimedwait only; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::chrono::seconds lifetime = kDefaultServiceLifetime;
  NginxOptions nginx;
  TinyproxyOptions tinyproxy;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    const bool hasValue = i + 1 < args.size();
    if (option == "--root" && hasValue) {
      nginx.documentRoot = args[++i];
    } else if (option == "--no-http") {
      nginx.http = false;
    } else if (option == "--https") {
      nginx.https = true;
    } else if (option == "--ranges-off") {
      nginx.rangesOff = true;
    } else if (option == "--limit-rate" && hasValue) {
      nginx.limitRate = args[++i];
    } else if (option == "--workers" && hasValue) {
      nginx.workerProcesses = std::max(1, std::atoi(args[++i].c_str()));
    } else if (option == "--basic-auth-user" && hasValue) {
      nginx.basicAuthUser = args[++i];
      nginx.basicAuthPassword = password();
    } else if (option == "--user" && hasValue) {
      tinyproxy.user = args[++i];
      tinyproxy.password = password();
    } else if (option == "--lifetime" && hasValue) {
      lifetime = std::chrono::seconds(std::atol(args[++i].c_str()));
    } else {
      return usage();
    }
  }
  nginx.lifetime = lifetime;
  tinyproxy.lifetime = lifetime;

  if (args[0] == "nginx") {
    std::unique_ptr<TestCertificateAuthority> ca;
    if (nginx.https) {
      ca = std::make_unique<TestCertificateAuthority>();
      nginx.certificate = ca->issueServerCertificate();
    }
    NginxServer server(nginx);
    if (nginx.http) std::printf("http_url=%s\n", server.httpUrl().c_str());
    if (nginx.https)
      std::printf("https_url=%s\nca_file=%s\n", server.httpsUrl().c_str(), ca->rootCertificatePath().c_str());
    std::printf("access_log=%s\nerror_log=%s\nconnection_log=%s\npid=%d\nready\n",
                server.accessLogPath().c_str(), server.errorLogPath().c_str(),
                server.connectionLogPath().c_str(), static_cast<int>(server.pid()));
    std::fflush(stdout);
    waitForStop(lifetime);
    return 0;
  }
  if (args[0] == "tinyproxy") {
    TinyproxyServer server(tinyproxy);
    std::printf("proxy_url=%s\nlog=%s\npid=%d\nready\n", server.url().c_str(), server.logPath().c_str(),
                static_cast<int>(server.pid()));
    std::fflush(stdout);
    waitForStop(lifetime);
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zov_test_service: %s\n", error.what());
    return 1;
  }
}
