/*
 * Builds a local HTTPS package service for installer tests. The constructor keeps two copies of
 * the engine library: one always signed with the test maker certificate, and one served in the
 * signature form the options ask for. It then starts the HTTPS test server and builds the engine
 * package, the client payload and the applications XML under the document root. That order is
 * needed because the base URL is known only once the server runs, and both the engine package and
 * the XML embed it. requests() filters the server's access log by URI prefix, and stop() shuts the
 * server down.
 */
#include "demo/service/demo_package_service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "testing/services/run_command.h"

namespace zov::demo {

namespace {

namespace fs = std::filesystem;
using zov::testing::runCommandOrThrow;

constexpr const char* kEngineFile = "TavixPIM.dylib";
// Segment size of 1 MiB, passed to the package tool for both packages.
constexpr int kEngineSegmentSize = 0x100000;
// Signing and packing a large (padded) engine takes minutes on a busy machine.
constexpr std::chrono::seconds kToolTimeout{900};

// Writes random 512 KiB blocks, the last one cut short: 1,200,000 bytes go as 524,288, 524,288 and
// 151,424. Any stream failure throws.
void appendRandomBytes(const std::string& path, uint64_t count) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  std::mt19937_64 generator(std::random_device{}());
  std::vector<uint64_t> block(1 << 16);
  while (count > 0 && file) {
    for (uint64_t& word : block) word = generator();
    const uint64_t bytes = std::min<uint64_t>(count, block.size() * sizeof(uint64_t));
    file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    count -= bytes;
  }
  if (!file) throw std::runtime_error("cannot pad " + path);
}

// Builds paths under the source tree named by the compile-time ZOV_SOURCE_DIR.
std::string sourceFile(const std::string& relative) { return std::string(ZOV_SOURCE_DIR) + "/" + relative; }

// Creates the parent folders, replaces an existing target and makes it executable (0755).
void copyExecutable(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

}  // namespace

DemoPackageService::DemoPackageService(DemoServiceOptions options) : options_(std::move(options)) {
  documentRoot_ = dir_ / "www";
  fs::create_directories(documentRoot_);
  makerSigner_ =
      makerCa_.issueCodeSigningCertificate("/O=Tavix Systems, Inc./CN=Tavix Systems, Inc.", "maker");

  // This copy is always maker-signed, and the client payload ships it whatever the served engine's
  // signature.
  makerSignedEngine_ = dir_ / "maker-signed/TavixPIM.dylib";
  copyExecutable(options_.enginePath, makerSignedEngine_);
  sign(makerSignedEngine_, EngineSignature::kMaker);
  servedEngine_ = dir_ / "served/TavixPIM.dylib";
  // Padding is appended before signing, so the signature is made over the padded file.
  if (options_.enginePadding > 0) {
    copyExecutable(options_.enginePath, servedEngine_);
    appendRandomBytes(servedEngine_, options_.enginePadding);
    sign(servedEngine_, options_.signature);
  } else if (options_.signature == EngineSignature::kMaker) {
    // The maker-signed copy is reused instead of signing a second time.
    copyExecutable(makerSignedEngine_, servedEngine_);
  } else {
    copyExecutable(options_.enginePath, servedEngine_);
    sign(servedEngine_, options_.signature);
  }

  zov::testing::NginxOptions nginxOptions;
  nginxOptions.documentRoot = documentRoot_;
  nginxOptions.http = false;
  nginxOptions.https = true;
  nginxOptions.certificate = tlsCa_.issueServerCertificate();
  // Files under this location are served as XML.
  nginxOptions.serverConfig = "    location /tavix-ffc-external/ { default_type application/xml; }";
  nginxOptions.lifetime = options_.lifetime;
  nginx_ = std::make_unique<zov::testing::NginxServer>(std::move(nginxOptions));
  // The base URL exists only once the server runs; the package builds and the XML embed it, so
  // they come after this line.
  baseUrl_ = nginx_->httpsUrl();

  buildEnginePackage();
  buildClientPayload();
  writeApplicationsXml();
}

DemoPackageService::~DemoPackageService() = default;

std::string DemoPackageService::packageServiceUrl() const { return baseUrl_ + kApplicationsPath; }

void DemoPackageService::sign(const std::string& library, EngineSignature signature) {
  const std::string script = sourceFile("scripts/sign-library.sh");
  switch (signature) {
    // The library is served exactly as built.
    case EngineSignature::kUnsigned:
      return;
    case EngineSignature::kMaker:
      runCommandOrThrow({script, library, makerSigner_.certificate, makerSigner_.key}, {}, kToolTimeout);
      return;
    case EngineSignature::kLookAlike: {
      // A separate authority with a similar subject, not makerCa_, so the signature comes from a
      // different chain.
      zov::testing::TestCertificateAuthority lookAlike("/O=Tavix Systems, Inc./CN=Tavix Systems, Inc. Root");
      const auto signer = lookAlike.issueCodeSigningCertificate(
          "/O=Tavix Systems, Inc./CN=Tavix Systems, Inc.", "look-alike");
      runCommandOrThrow({script, library, signer.certificate, signer.key}, {}, kToolTimeout);
      return;
    }
    case EngineSignature::kAltered: {
      runCommandOrThrow({script, library, makerSigner_.certificate, makerSigner_.key}, {}, kToolTimeout);
      std::fstream file(library, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(0, std::ios::end);
      // Flips the lowest bit of the middle byte after signing; a 2,000,001-byte file changes at
      // offset 1,000,000.
      const std::streamoff middle = file.tellg() / 2;
      char byte = 0;
      file.seekg(middle);
      file.get(byte);
      file.seekp(middle);
      file.put(static_cast<char>(byte ^ 0x01));
      return;
    }
  }
}

// The packages are made by the system's interpreter (Debian's python3), never a wrapper that comes
// first on PATH: a version-manager shim costs seconds per call.
void DemoPackageService::buildEnginePackage() {
  // The engine package holds the served engine and a one-line pimx file, with absolute asset and
  // validation URLs under baseUrl_/nblbs/.
  const std::string stage = dir_ / "engine-stage";
  copyExecutable(servedEngine_, stage + "/engine/" + kEngineFile);
  zov::testing::writeFile(stage + "/engine/TavixPIM.pimx", "engine\n");
  runCommandOrThrow({"/usr/bin/python3", sourceFile("package_download/testdata/make_test_package.py"),
                     "--out", documentRoot_ + "/nblbs", "--type", "ZIP", "--source", stage, "--segment-size",
                     std::to_string(kEngineSegmentSize), "--asset-ref", "abs", "--validation-ref", "abs",
                     "--url-prefix", baseUrl_ + "/nblbs/"},
                    {}, kToolTimeout);
}

void DemoPackageService::buildClientPayload() {
  const std::string stage = dir_ / "client-stage";
  // The payload lays out the client app bundle and, under Core, the maker-signed engine; it is
  // named client.zip and has no actions.
  copyExecutable(options_.clientPath, stage + "/NXD/Nimbrel.app/Contents/MacOS/Nimbrel");
  copyExecutable(makerSignedEngine_, stage + "/Core/" + kEngineFile);
  runCommandOrThrow({"/usr/bin/python3", sourceFile("package_download/testdata/make_test_package.py"),
                     "--out", documentRoot_ + "/nxd", "--type", "ZIP", "--source", stage, "--segment-size",
                     std::to_string(kEngineSegmentSize), "--asset-name", "client.zip", "--no-actions"});
}

void DemoPackageService::writeApplicationsXml() {
  // clientFaults is inserted unchanged into a demo element; when it is empty the element is left
  // out, so EngineRequest::parse sees no faults.
  const std::string faults =
      options_.clientFaults.empty() ? "" : "    <demo>" + options_.clientFaults + "</demo>\n";
  // cdn/secure holds baseUrl_, so the relative downloadUrl resolves to the served client.zip; the
  // second application describes the engine by its manifestUrl.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<applications>\n"
      "  <cdn>\n    <secure>" +
      baseUrl_ +
      "</secure>\n  </cdn>\n"
      "  <application>\n"
      "    <name>Nimbrel</name>\n"
      "    <version>" +
      options_.clientVersion +
      "</version>\n"
      "    <packageSets><packageSet><packages><package>\n"
      "      <version>" +
      options_.clientVersion +
      "</version>\n"
      "      <downloadUrl>/nxd/client.zip</downloadUrl>\n"
      "    </package></packages></packageSet></packageSets>\n" +
      faults +
      "  </application>\n"
      "  <application>\n"
      "    <name>NBLBS</name>\n"
      "    <packageSets><packageSet><packages><package>\n"
      "      <version>" +
      options_.offeredEngineVersion +
      "</version>\n"
      "      <manifestUrl>/nblbs/manifest.xml</manifestUrl>\n"
      "    </package></packages></packageSet></packageSets>\n"
      "  </application>\n"
      "</applications>\n";
  // kApplicationsPath is made relative because joining an absolute path would replace
  // documentRoot_.
  const fs::path target = fs::path(documentRoot_) / fs::path(kApplicationsPath).relative_path();
  fs::create_directories(target.parent_path());
  zov::testing::writeFile(target.string(), xml);
}

std::vector<zov::testing::NginxAccessLogEntry> DemoPackageService::requests(const std::string& prefix) const {
  std::vector<zov::testing::NginxAccessLogEntry> matching;
  // After stop() there is no server, so the list is empty.
  if (!nginx_) return matching;
  for (const auto& entry : nginx_->accessLogEntries()) {
    // Keeps entries whose URI starts with prefix; an empty prefix keeps them all.
    if (entry.uri.compare(0, prefix.size(), prefix) == 0) matching.push_back(entry);
  }
  return matching;
}

// Destroying the server stops it, and requests() then returns nothing.
void DemoPackageService::stop() { nginx_.reset(); }

}  // namespace zov::demo
