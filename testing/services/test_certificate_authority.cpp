/*
 * Builds test certificate authorities by running the openssl command line. A root comes from the
 * public constructor, which writes a self-signed CA certificate; an intermediate comes from the
 * private constructor, where the parent's `openssl ca` signs a fresh request. Both run writeConfig
 * first, because the request config, empty index database, issued folder and ca.cnf it writes are
 * read by every later `openssl ca` run, including the one a child makes with its parent's config_.
 * issue writes a per-certificate extension file, has ca.cnf sign a new request, and appends
 * intermediates_ to form the chain. Validity bounds are UTC times offset from now.
 */
#include "testing/services/test_certificate_authority.h"

#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>

#include "testing/services/run_command.h"

namespace zov::testing {
namespace {

// openssl needs a configuration file; this one keeps the machine's from adding anything.
constexpr std::string_view kRequestConfig =
    "[ req ]\n"
    "distinguished_name = dn\n"
    "[ dn ]\n";

std::string subjectText(std::string_view subject) {
  if (!subject.empty() && subject.front() == '/') return std::string(subject);
  return "/CN=" + std::string(subject);
}

bool isIpv4(std::string_view host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

std::string altNames(const std::vector<std::string>& hosts) {
  std::string text;
  for (const auto& host : hosts) {
    if (!text.empty()) text += ',';
    text += (isIpv4(host) ? "IP:" : "DNS:") + host;
  }
  return text;
}

// GeneralizedTime as `openssl ca -startdate/-enddate` takes it.
std::string opensslTime(std::chrono::hours offset) {
  // Format is YYYYMMDDHHMMSSZ, 15 characters plus the terminator, well inside the 32-byte buffer.
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

std::string newKeyAndRequest(const std::string& folder, std::string_view name, std::string_view subject,
                             const std::string& requestConfig) {
  // Key and request are written beside each other under `name`; -nodes leaves the key unencrypted,
  // and chmod then narrows it to owner read and write, its result unchecked.
  const std::string key = folder + "/" + std::string(name) + ".key";
  const std::string csr = folder + "/" + std::string(name) + ".csr";
  runCommandOrThrow({"openssl", "req", "-new", "-config", requestConfig, "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr, "-subj",
                     subjectText(subject)});
  ::chmod(key.c_str(), 0600);
  return csr;
}

// A new key and a certificate for it signed by itself, valid from now for 60 days.
void makeSelfSigned(const std::string& requestConfig, const std::string& key, const std::string& certificate,
                    const std::string& subject, const std::vector<std::string>& extensions) {
  // -x509 with -new makes req write a self-signed certificate instead of a request; each extension
  // goes in as its own -addext.
  std::vector<std::string> argv = {"openssl", "req", "-x509", "-new", "-config", requestConfig};
  argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"});
  argv.insert(argv.end(), {"-keyout", key, "-out", certificate, "-subj", subject, "-days", "60"});
  for (const auto& extension : extensions) argv.insert(argv.end(), {"-addext", extension});
  runCommandOrThrow(argv);
  ::chmod(key.c_str(), 0600);
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(std::string_view subject) {
  writeConfig();
  key_ = dir_ / "ca.key";
  certificate_ = dir_ / "ca.pem";
  makeSelfSigned(dir_ / "req.cnf", key_, certificate_, subjectText(subject),
                 {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
                  "subjectKeyIdentifier=hash"});
  // A root is its own trust anchor, and its intermediates file is empty, so chains it issues hold
  // only the leaf.
  root_ = certificate_;
  intermediates_ = dir_ / "intermediates.pem";
  writeFile(intermediates_, "");
}

TestCertificateAuthority::TestCertificateAuthority(const TestCertificateAuthority& parent,
                                                   std::string_view subject) {
  writeConfig();
  // The new key is written as ca.key in this object's folder, the private_key path its own ca.cnf
  // names for later signing.
  const std::string csr = newKeyAndRequest(dir_.path(), "ca", subject, dir_ / "req.cnf");
  key_ = dir_ / "ca.key";
  certificate_ = dir_ / "ca.pem";
  const std::string extensions = dir_ / "ca-ext.cnf";
  writeFile(extensions,
            "[ ext ]\n"
            "basicConstraints = critical,CA:TRUE\n"
            "keyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid\n");
  // Signed with the parent's config_, so the parent's key, certificate and index are used; valid
  // from a day ago for 59 days ahead.
  runCommandOrThrow({"openssl", "ca", "-batch", "-notext", "-preserveDN", "-config", parent.config_, "-in",
                     csr, "-out", certificate_, "-extfile", extensions, "-extensions", "ext", "-startdate",
                     opensslTime(std::chrono::hours(-24)), "-enddate",
                     opensslTime(std::chrono::hours(24 * 59))});
  root_ = parent.root_;
  intermediates_ = dir_ / "intermediates.pem";
  // Own certificate first, then the parent's intermediates: nearest authority first, root left
  // out.
  writeFile(intermediates_, readFile(certificate_) + readFile(parent.intermediates_));
}

// index.txt must exist, even empty, as the openssl ca database, and issued receives openssl's copy
// of each certificate. copy_extensions = none makes -extfile the only source of extensions;
// rand_serial avoids a serial file; unique_subject = no allows issuing the same subject
// repeatedly; commonName = supplied requires every subject to carry a CN.
void TestCertificateAuthority::writeConfig() {
  writeFile(dir_ / "req.cnf", kRequestConfig);
  writeFile(dir_ / "index.txt", "");
  std::filesystem::create_directory(dir_ / "issued");
  config_ = dir_ / "ca.cnf";
  writeFile(config_,
            "[ ca ]\n"
            "default_ca = test_ca\n"
            "[ test_ca ]\n"
            "database = " +
                (dir_ / "index.txt") +
                "\n"
                "new_certs_dir = " +
                (dir_ / "issued") +
                "\n"
                "certificate = " +
                (dir_ / "ca.pem") +
                "\n"
                "private_key = " +
                (dir_ / "ca.key") +
                "\n"
                "default_md = sha256\n"
                "policy = any_names\n"
                "unique_subject = no\n"
                "copy_extensions = none\n"
                "email_in_dn = no\n"
                "rand_serial = yes\n"
                "default_days = 30\n"
                "[ any_names ]\n"
                "countryName = optional\n"
                "stateOrProvinceName = optional\n"
                "localityName = optional\n"
                "organizationName = optional\n"
                "organizationalUnitName = optional\n"
                "commonName = supplied\n"
                "emailAddress = optional\n");
}

CertificateFiles TestCertificateAuthority::issue(std::string_view name, const CertificateRequest& request) {
  // Files are named after `name` inside this authority's folder, so issuing the same name twice
  // overwrites the earlier files.
  const std::string base = dir_ / name;
  const std::string csr = newKeyAndRequest(dir_.path(), name, request.subject, dir_ / "req.cnf");
  std::string extensions =
      "[ ext ]\n"
      "basicConstraints = critical,CA:FALSE\n"
      "subjectKeyIdentifier = hash\n"
      "authorityKeyIdentifier = keyid\n";
  // CA:FALSE is always set; keyUsage, extendedKeyUsage and subjectAltName appear only when their
  // request fields are non-empty.
  if (!request.keyUsage.empty()) extensions += "keyUsage = " + request.keyUsage + "\n";
  if (!request.extendedKeyUsage.empty())
    extensions += "extendedKeyUsage = " + request.extendedKeyUsage + "\n";
  if (!request.hosts.empty()) extensions += "subjectAltName = " + altNames(request.hosts) + "\n";
  writeFile(base + "-ext.cnf", extensions);

  CertificateFiles files;
  files.certificate = base + ".pem";
  files.key = base + ".key";
  files.chain = base + "-chain.pem";
  // -startdate and -enddate override default_days, so the request's offsets alone set the validity
  // window.
  runCommandOrThrow({"openssl", "ca", "-batch", "-notext", "-preserveDN", "-config", config_, "-in", csr,
                     "-out", files.certificate, "-extfile", base + "-ext.cnf", "-extensions", "ext",
                     "-startdate", opensslTime(request.notBefore), "-enddate",
                     opensslTime(request.notAfter)});
  writeFile(files.chain, readFile(files.certificate) + readFile(intermediates_));
  return files;
}

CertificateFiles TestCertificateAuthority::issueServerCertificate(std::string_view name) {
  CertificateRequest request;
  request.subject = "127.0.0.1";
  request.hosts = {"127.0.0.1", "localhost"};
  return issue(name, request);
}

CertificateFiles TestCertificateAuthority::issueWrongHostCertificate(std::string_view name) {
  CertificateRequest request;
  request.subject = "wrong.host.invalid";
  request.hosts = {"wrong.host.invalid"};
  return issue(name, request);
}

CertificateFiles TestCertificateAuthority::issueExpiredCertificate(std::string_view name) {
  CertificateRequest request;
  request.subject = "127.0.0.1";
  request.hosts = {"127.0.0.1", "localhost"};
  // From 400 days ago to 365 days ago: the whole window lies in the past.
  request.notBefore = std::chrono::hours(-24 * 400);
  request.notAfter = std::chrono::hours(-24 * 365);
  return issue(name, request);
}

CertificateFiles TestCertificateAuthority::issueCodeSigningCertificate(std::string_view subject,
                                                                       std::string_view name) {
  CertificateRequest request;
  request.subject = std::string(subject);
  // Only digitalSignature and a critical codeSigning usage, which `openssl verify -purpose
  // sslserver` refuses.
  request.extendedKeyUsage = "critical,codeSigning";
  request.keyUsage = "critical,digitalSignature";
  return issue(name, request);
}

std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::issueIntermediate(
    std::string_view subject) {
  // Plain new because the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<TestCertificateAuthority>(new TestCertificateAuthority(*this, subject));
}

CertificateFiles TestCertificateAuthority::makeSelfSignedCertificate(const std::string& folder,
                                                                     std::string_view name) {
  // With no TempDir of its own, it writes its request config into `folder` beside the certificate.
  const std::string base = folder + "/" + std::string(name);
  writeFile(base + "-req.cnf", kRequestConfig);
  CertificateFiles files;
  files.certificate = base + ".pem";
  files.key = base + ".key";
  // Nothing issued it, so the chain is just the certificate file itself.
  files.chain = files.certificate;
  makeSelfSigned(base + "-req.cnf", files.key, files.certificate, "/CN=127.0.0.1",
                 {"subjectAltName=IP:127.0.0.1,DNS:localhost", "extendedKeyUsage=serverAuth"});
  return files;
}

}  // namespace zov::testing
