// e2e_install_bench: the whole silent installation (root, from nothing) against the demo package
// service, in two cases:
//  - the demo packages, timed against the same downloads made by curl over the same nginx (the
//    applications XML with its query, the engine package's manifest, validation data and asset, the
//    client package), one curl process reusing its connection; prints the installer's overhead beyond
//    the transfers;
//  - an engine package of --large-mib MiB (default 256; 0 skips it), timed against standard tools doing
//    the same work one after the other: curl for the downloads, md5sum of each segment, unzip of both
//    packages, openssl cms -verify of the engine's signature.
// Prints each side's median and best wall time and the ratio. Must run as root.
//
//   e2e_install_bench --bundle ZOV.app --engine TavixPIM.dylib --client Nimbrel [--runs N] [--large-mib M]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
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
constexpr uint64_t kSegmentSize = 0x100000;  // the demo packages' segment size

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The installer's wall times over `runs` silent installs from nothing against `service`.
std::vector<double> timeInstaller(const zov::demo::DemoPackageService& service, const std::string& bundle,
                                  const zov::testing::TempDir& work, const std::string& tag, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const std::string root = work / (tag + "-root-" + std::to_string(i));
    const std::string settings = work / (tag + "-zov.conf");
    zov::demo::writeSettingsFile(settings, {{"rootPrefix", root},
                                            {"lockKeyFolder", work.path()},
                                            {"caFile", service.tlsAuthority()},
                                            {"signingTrustAnchor", service.signingAnchor()},
                                            {"consoleUser", "root"}});
    zov::demo::InstallerRunOptions run;
    run.executable = zov::demo::InstallerBundle::make(bundle, work / (tag + "-run-" + std::to_string(i)),
                                                      service.packageServiceUrl())
                         .executable;
    run.arguments = {"--mode=silent"};
    run.settingsPath = settings;
    run.timeout = std::chrono::seconds(600);
    const zov::demo::InstallerRunResult result = zov::demo::runInstaller(run);
    if (result.exitStatus != 0) {
      throw std::runtime_error("the installer failed (" + std::to_string(result.exitStatus) + "):\n" +
                               result.standardError);
    }
    times.push_back(Seconds(result.duration).count());
    fs::remove_all(root);
  }
  return times;
}

// One curl process fetching the installer's downloads over one connection, into `folder` (or
// /dev/null when it is empty).
std::vector<std::string> curlCommand(const zov::demo::DemoPackageService& service,
                                     const std::string& folder) {
  std::vector<std::string> curl = {"/usr/bin/curl", "--silent", "--show-error",
                                   "--fail",        "--cacert", service.tlsAuthority()};
  const std::pair<std::string, std::string> downloads[] = {
      {std::string(zov::demo::DemoPackageService::kApplicationsPath) +
           "?name=Nimbrel&name=NBLBS&osVersion=6.1.0&platform=osx10",
       "applications.xml"},
      {"/nblbs/manifest.xml", "manifest.xml"},
      {"/nblbs/validation.xml", "validation.xml"},
      {"/nblbs/asset.zip", "asset.zip"},
      {"/nxd/client.zip", "client.zip"}};
  for (const auto& [path, name] : downloads) {
    curl.insert(curl.end(),
                {"-o", folder.empty() ? "/dev/null" : folder + "/" + name, service.baseUrl() + path});
  }
  return curl;
}

void runOrThrow(const std::vector<std::string>& command) {
  const auto result = zov::testing::runCommand(command, {}, std::chrono::seconds(600));
  if (result.exitCode != 0) throw std::runtime_error(command.front() + " failed: " + result.output);
}

// Splits the appended signature off a signed library: the library keeps its content, the DER goes to
// `der`. The trailer is <DER> <4 bytes big-endian length> "ZOVSIG01".
void splitSignature(const std::string& library, const std::string& der) {
  std::ifstream in(library, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  unsigned char trailer[12];
  in.seekg(size - 12);
  in.read(reinterpret_cast<char*>(trailer), sizeof trailer);
  if (!in || std::string(reinterpret_cast<char*>(trailer) + 4, 8) != "ZOVSIG01")
    throw std::runtime_error(library + " carries no signature");
  const std::streamoff length =
      (std::streamoff(trailer[0]) << 24) | (trailer[1] << 16) | (trailer[2] << 8) | trailer[3];
  std::string signature(static_cast<size_t>(length), '\0');
  in.seekg(size - 12 - length);
  in.read(signature.data(), length);
  std::ofstream(der, std::ios::binary).write(signature.data(), length);
  in.close();
  fs::resize_file(library, static_cast<uintmax_t>(size - 12 - length));
}

// The installer's work done by standard tools one after the other: the downloads (curl), the MD5 of
// each segment of the engine package (split + md5sum), its extraction (unzip), the engine's signature
// (openssl cms -verify) and the client payload's extraction (unzip).
std::vector<double> timeStandardTools(const zov::demo::DemoPackageService& service,
                                      const zov::testing::TempDir& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const std::string folder = work / ("tools-" + std::to_string(i));
    fs::create_directories(folder);
    const auto started = std::chrono::steady_clock::now();
    runOrThrow(curlCommand(service, folder));
    runOrThrow({"/usr/bin/split", "-b", std::to_string(kSegmentSize), "--filter=/usr/bin/md5sum",
                folder + "/asset.zip"});
    runOrThrow({"/usr/bin/unzip", "-q", "-o", folder + "/asset.zip", "-d", folder + "/package"});
    const std::string engine = folder + "/package/engine/TavixPIM.dylib";
    splitSignature(engine, folder + "/engine.der");
    runOrThrow({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                folder + "/engine.der", "-content", engine, "-CAfile", service.signingAnchor(), "-purpose",
                "any", "-out", "/dev/null"});
    runOrThrow({"/usr/bin/unzip", "-q", "-o", folder + "/client.zip", "-d", folder + "/client"});
    times.push_back(Seconds(std::chrono::steady_clock::now() - started).count());
    fs::remove_all(folder);
  }
  return times;
}

std::vector<double> timeCurl(const zov::demo::DemoPackageService& service, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto started = std::chrono::steady_clock::now();
    runOrThrow(curlCommand(service, ""));
    times.push_back(Seconds(std::chrono::steady_clock::now() - started).count());
  }
  return times;
}

void printLine(const char* label, const std::vector<double>& times) {
  std::printf("  %-34s median %.3f s   best %.3f s\n", label, median(times), best(times));
}

int run(const std::map<std::string, std::string>& args) {
  const int runs = args.count("--runs") != 0 ? std::max(1, std::stoi(args.at("--runs"))) : 5;
  const uint64_t largeMiB = args.count("--large-mib") != 0 ? std::stoull(args.at("--large-mib")) : 256;
  zov::testing::TempDir work("zov-e2e-bench");
  fs::permissions(work.path(), fs::perms(0755));

  zov::demo::DemoServiceOptions options;
  options.enginePath = args.at("--engine");
  options.clientPath = args.at("--client");
  {
    zov::demo::DemoPackageService service(options);
    const std::vector<double> installer = timeInstaller(service, args.at("--bundle"), work, "demo", runs);
    const std::vector<double> transfers = timeCurl(service, runs);
    std::printf("silent install from nothing, %d runs (nginx HTTPS on 127.0.0.1)\n", runs);
    printLine("installer (ZOV --mode=silent)", installer);
    printLine("same downloads with curl", transfers);
    std::printf("  ratio installer/curl (median)  %.1f\n", median(installer) / median(transfers));
    std::printf("  installer overhead (median)    %.3f s\n", median(installer) - median(transfers));
  }
  if (largeMiB == 0) return 0;

  options.enginePadding = largeMiB << 20;
  zov::demo::DemoPackageService service(options);
  const std::vector<double> installer = timeInstaller(service, args.at("--bundle"), work, "large", runs);
  const std::vector<double> tools = timeStandardTools(service, work, runs);
  std::printf("silent install from nothing, engine package of %llu MiB, %d runs\n",
              static_cast<unsigned long long>(largeMiB), runs);
  printLine("installer (ZOV --mode=silent)", installer);
  printLine("curl, md5sum, unzip, openssl cms", tools);
  std::printf("  ratio installer/tools (median) %.2f\n", median(installer) / median(tools));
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
          "usage: e2e_install_bench --bundle ZOV.app --engine TavixPIM.dylib --client Nimbrel [--runs N] "
          "[--large-mib M]\n");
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
