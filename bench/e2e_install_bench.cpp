// e2e_install_bench: the whole silent installation (root, from nothing) against the demo package
// service, timed against the same downloads made by curl over the same nginx (the applications XML
// with its query, the engine package's manifest, validation data and asset, the client package), one
// curl process reusing its connection. Prints each tool's median and best wall time, the ratio and the
// installer's overhead beyond the transfers. Must run as root.
//
//   e2e_install_bench --bundle ZOV.app --engine TavixPIM.dylib --client Nimbrel [--runs N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

int run(const std::map<std::string, std::string>& args) {
  const int runs = args.count("--runs") != 0 ? std::max(1, std::stoi(args.at("--runs"))) : 5;
  zov::demo::DemoServiceOptions options;
  options.enginePath = args.at("--engine");
  options.clientPath = args.at("--client");
  zov::demo::DemoPackageService service(options);
  zov::testing::TempDir work("zov-e2e-bench");
  fs::permissions(work.path(), fs::perms(0755));

  std::vector<double> installer;
  for (int i = 0; i < runs; ++i) {
    const std::string root = work / ("root-" + std::to_string(i));
    const std::string settings = work / "zov.conf";
    zov::demo::writeSettingsFile(settings, {{"rootPrefix", root},
                                            {"lockKeyFolder", work.path()},
                                            {"caFile", service.tlsAuthority()},
                                            {"signingTrustAnchor", service.signingAnchor()},
                                            {"consoleUser", "root"}});
    zov::demo::InstallerRunOptions run;
    run.executable =
        zov::demo::InstallerBundle::make(args.at("--bundle"), work / ("run-" + std::to_string(i)),
                                         service.packageServiceUrl())
            .executable;
    run.arguments = {"--mode=silent"};
    run.settingsPath = settings;
    const zov::demo::InstallerRunResult result = zov::demo::runInstaller(run);
    if (result.exitStatus != 0) {
      std::fprintf(stderr, "e2e_install_bench: the installer failed (%d):\n%s", result.exitStatus,
                   result.standardError.c_str());
      return 1;
    }
    installer.push_back(Seconds(result.duration).count());
  }

  const std::string base = service.baseUrl();
  std::vector<std::string> curl = {"curl",   "--silent", "--show-error",
                                   "--fail", "--cacert", service.tlsAuthority()};
  for (const std::string& path : {std::string(zov::demo::DemoPackageService::kApplicationsPath) +
                                      "?name=Nimbrel&name=NBLBS&osVersion=6.1.0&platform=osx10",
                                  std::string("/nblbs/manifest.xml"), std::string("/nblbs/validation.xml"),
                                  std::string("/nblbs/asset.zip"), std::string("/nxd/client.zip")}) {
    curl.insert(curl.end(), {"-o", "/dev/null", base + path});
  }
  std::vector<double> transfers;
  for (int i = 0; i < runs; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = zov::testing::runCommand(curl);
    if (result.exitCode != 0) {
      std::fprintf(stderr, "e2e_install_bench: curl failed: %s\n", result.output.c_str());
      return 1;
    }
    transfers.push_back(Seconds(std::chrono::steady_clock::now() - started).count());
  }

  std::printf("silent install from nothing, %d runs (nginx HTTPS on 127.0.0.1)\n", runs);
  std::printf("  installer (ZOV --mode=silent)  median %.3f s   best %.3f s\n", median(installer),
              best(installer));
  std::printf("  same downloads with curl       median %.3f s   best %.3f s\n", median(transfers),
              best(transfers));
  std::printf("  ratio installer/curl (median)  %.1f\n", median(installer) / median(transfers));
  std::printf("  installer overhead (median)    %.3f s\n", median(installer) - median(transfers));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key : {"--bundle", "--engine", "--client"}) {
    if (args.count(key) == 0) {
      std::fprintf(
          stderr,
          "usage: e2e_install_bench --bundle ZOV.app --engine TavixPIM.dylib --client Nimbrel [--runs N]\n");
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "e2e_install_bench: run as root\n");
    return 2;
  }
  try {
    return run(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_install_bench: %s\n", error.what());
    return 1;
  }
}
