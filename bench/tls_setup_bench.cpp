// tls_setup_bench [REQUESTS]: the CPU a process spends on its TLS connections as an install makes them:
// REQUESTS blocking HTTPS requests (the applications XML, events; 3 by default), then one engine
// download of 4 MiB over HTTPS with 4 threads, all against a loopback nginx whose test authority comes
// from the caFile setting. Prints the process's CPU milliseconds (user + system, every thread) of each
// step. The certificate store is built on the first connection of the process; every later one should
// cost only its handshake. Run it a few times: one process measures one cold start.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "download_engine/tests/engine_test_support.h"
#include "foundation/http/http_connector.h"
#include "testing/services/nginx_server.h"
#include "testing/temp_dir.h"

namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;

double cpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool engineDownload(const std::string& url, const std::string& folder) {
  gde::testing::Download download;
  DLEInputStruct in = gde::testing::input(url, folder, 1 << 20, 4);
  in.targetFileName = "engine.bin";
  in.resumeMetadata = 0;
  return download->init(in) == 0 && download->start() == 0 &&
         download.recorder.waitForEnd(std::chrono::minutes(2)) && download.recorder.completed();
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 3;
  if (initGDELib(&gde::testing::EngineEnvironment::lib) != 0) return 1;
  try {
    TempDir root("tls-bench-root");
    TempDir out("tls-bench-out");
    zov::testing::writeFile(root / "applications.xml", std::string(4096, 'x'));
    zov::testing::writeFile(root / "engine.bin", std::string(4u << 20, 'e'));
    TestCertificateAuthority ca;
    NginxOptions options;
    options.documentRoot = root.path();
    options.https = true;
    options.certificate = ca.issueServerCertificate();
    NginxServer server(options);
    ScopedSettings settings("caFile = " + ca.rootCertificatePath() + "\n");

    std::printf("step                        CPU ms\n");
    for (int i = 0; i < requests; ++i) {
      qubo::HTTPConnector connector;
      qubo::QUBOUtils::HTTPRequest request;
      request.url = server.httpsUrl();
      request.path = "/applications.xml";
      request.method = "GET";
      request.timeout = 30;
      std::map<std::string, std::string> headers;
      std::string body;
      const double before = cpuMilliseconds();
      const auto result = connector.SendHTTPRequest(request, headers, body);
      const double spent = cpuMilliseconds() - before;
      if (result != qubo::kHTTPResponseOK || body.size() != 4096) {
        std::fprintf(stderr, "tls_setup_bench: blocking request %d failed (%d)\n", i + 1, result);
        return 1;
      }
      std::printf("blocking request %-10d %7.1f\n", i + 1, spent);
    }
    const double before = cpuMilliseconds();
    if (!engineDownload(server.httpsUrl() + "/engine.bin", out.path())) {
      std::fprintf(stderr, "tls_setup_bench: the engine download failed\n");
      return 1;
    }
    std::printf("engine download (4 MiB)     %7.1f\n", cpuMilliseconds() - before);
    std::printf("process total               %7.1f\n", cpuMilliseconds());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tls_setup_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
