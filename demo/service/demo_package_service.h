#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/services/nginx_server.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace zov::demo {

// Who signed the engine that the service hands out.
enum class EngineSignature {
  kMaker,      // the maker's code-signing certificate, under the trusted maker CA
  kUnsigned,   // no signature at all
  kLookAlike,  // the maker's names, but a CA of its own that nobody trusts
  kAltered,    // signed by the maker, then one byte of the library changed
};

struct DemoServiceOptions {
  std::string enginePath;  // the engine library as built (unsigned); it is signed here
  std::string clientPath;  // the demo client program as built
  EngineSignature signature = EngineSignature::kMaker;
  std::string offeredEngineVersion = "1.2.0.0";  // the engine version the applications XML offers
  std::string clientVersion = "2.0.0.0";
  // Inner XML of a <demo> element in the client's entry: faults the demo engine plays (see
  // demo/engine/engine_request.h), e.g. "<failAt>install</failAt><result>46</result>".
  std::string clientFaults;
  std::chrono::seconds lifetime = std::chrono::seconds(900);
  // Random bytes appended to the engine of the engine package before it is signed (a large package
  // for the benchmarks; the library still loads). The client payload's engine keeps its size.
  uint64_t enginePadding = 0;
};

// The demo package service: nginx over HTTPS on 127.0.0.1 (an ephemeral port, a TLS CA made here) with
//   /tavix-ffc-external/core/v1/applications   the applications XML (client "Nimbrel", engine "NBLBS")
//   /nblbs/manifest.xml, validation.xml, asset.zip   the engine package: engine/TavixPIM.dylib, signed
//                                               as the options say, and its "pimx" marker
//   /nxd/client.zip                             the client payload: NXD/Nimbrel.app/Contents/MacOS/Nimbrel
//                                               and the maker-signed engine Core/TavixPIM.dylib
// Everything is generated at construction in a private folder: certificate authorities (TLS and
// maker code signing, with openssl), the signed engine (scripts/sign-library.sh), the packages (the
// package test builder), the XML. The destructor stops nginx and removes it all. One thread owns it.
// Throws std::runtime_error when a step fails.
class DemoPackageService {
 public:
  explicit DemoPackageService(DemoServiceOptions options);
  DemoPackageService(const DemoPackageService&) = delete;
  DemoPackageService& operator=(const DemoPackageService&) = delete;
  ~DemoPackageService();

  // The package-service URL for productInfo.xml.
  std::string packageServiceUrl() const;
  // https://127.0.0.1:PORT
  std::string baseUrl() const { return baseUrl_; }
  // The TLS root to trust (the `caFile` setting) and the maker's root (`signingTrustAnchor`).
  const std::string& tlsAuthority() const { return tlsCa_.rootCertificatePath(); }
  const std::string& signingAnchor() const { return makerCa_.rootCertificatePath(); }
  // The engine as served, signed as the options say.
  const std::string& servedEnginePath() const { return servedEngine_; }
  const std::string& documentRoot() const { return documentRoot_; }

  // Requests served so far whose path begins with `prefix` (none once stopped: the log goes with
  // nginx).
  std::vector<zov::testing::NginxAccessLogEntry> requests(const std::string& prefix) const;
  // Stops nginx: the service is down from then on.
  void stop();
  bool running() const { return nginx_ != nullptr; }

  static constexpr const char* kApplicationsPath = "/tavix-ffc-external/core/v1/applications";

 private:
  void sign(const std::string& library, EngineSignature signature);
  void buildEnginePackage();
  void buildClientPayload();
  void writeApplicationsXml();

  DemoServiceOptions options_;
  zov::testing::TempDir dir_{"zov-demo-service"};
  zov::testing::TestCertificateAuthority tlsCa_{"/O=ZOV Demo/CN=ZOV Demo TLS Root"};
  zov::testing::TestCertificateAuthority makerCa_{"/O=Tavix Systems, Inc./CN=Tavix Systems, Inc. Root"};
  zov::testing::CertificateFiles makerSigner_;
  std::string documentRoot_;
  std::string servedEngine_;
  std::string makerSignedEngine_;
  std::string baseUrl_;
  std::unique_ptr<zov::testing::NginxServer> nginx_;
};

}  // namespace zov::demo
