#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace zov::testing {

// PEM files of one issued certificate.
struct CertificateFiles {
  std::string certificate;  // the certificate alone
  std::string key;          // its private key, unencrypted (mode 0600)
  std::string chain;        // the certificate followed by every intermediate authority above it (not the
                            // root): what a server sends, or what `openssl cms -certfile` adds
};

// What to put in a certificate issued by TestCertificateAuthority::issue.
struct CertificateRequest {
  // "/O=Example/CN=Name" form; a text without a leading '/' is taken as the common name alone.
  std::string subject;
  // subjectAltName entries: an IPv4 address becomes "IP:", anything else "DNS:". None: no extension.
  std::vector<std::string> hosts;
  // extendedKeyUsage value ("serverAuth", "codeSigning", ...); empty: no extension.
  std::string extendedKeyUsage = "serverAuth";
  // keyUsage value; empty: no extension.
  std::string keyUsage = "critical,digitalSignature,keyEncipherment";
  // Validity window relative to now (negative: in the past).
  std::chrono::hours notBefore{-24};
  std::chrono::hours notAfter{24 * 30};
};

// A certificate authority made at test time with the `openssl` command line in a private TempDir:
// an EC P-256 key and a self-signed CA certificate (or, from issueIntermediate, one signed by its
// parent). Issues server, expired, wrong-host and code-signing certificates, and makes self-signed
// ones. Files live as long as the object. Every call runs `openssl` synchronously; use one object
// from one thread at a time. Throws std::runtime_error when openssl fails.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string_view subject = "/O=ZOV Test/CN=ZOV Test Root CA");
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // This authority's certificate (a root, or an intermediate) and key.
  const std::string& certificatePath() const { return certificate_; }
  const std::string& keyPath() const { return key_; }
  // The root at the top of this authority's chain: the trust anchor for clients (the `caFile`
  // setting, `openssl verify -CAfile`).
  const std::string& rootCertificatePath() const { return root_; }
  // This authority's certificate followed by the intermediates above it (empty list for a root).
  const std::string& intermediatesPath() const { return intermediates_; }

  // A certificate issued as `request` describes; `name` names its files.
  CertificateFiles issue(std::string_view name, const CertificateRequest& request);
  // A TLS server certificate for 127.0.0.1 and localhost, valid now.
  CertificateFiles issueServerCertificate(std::string_view name = "server");
  // A TLS server certificate naming only a host that is not 127.0.0.1 ("wrong.host.invalid").
  CertificateFiles issueWrongHostCertificate(std::string_view name = "wrong-host");
  // A TLS server certificate for 127.0.0.1 and localhost that expired a year ago.
  CertificateFiles issueExpiredCertificate(std::string_view name = "expired");
  // A code-signing certificate (extended key usage codeSigning) for `subject`.
  CertificateFiles issueCodeSigningCertificate(std::string_view subject, std::string_view name = "signer");
  // An intermediate authority signed by this one, in a TempDir of its own.
  std::unique_ptr<TestCertificateAuthority> issueIntermediate(std::string_view subject);

  // A self-signed TLS server certificate for 127.0.0.1 and localhost (issued by nobody), under
  // `folder` with names starting with `name`.
  static CertificateFiles makeSelfSignedCertificate(const std::string& folder,
                                                    std::string_view name = "self");

 private:
  TestCertificateAuthority(const TestCertificateAuthority& parent, std::string_view subject);
  void writeConfig();

  TempDir dir_{"zov-ca"};
  std::string config_;
  std::string certificate_;
  std::string key_;
  std::string root_;
  std::string intermediates_;
};

}  // namespace zov::testing
