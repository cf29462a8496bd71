// The loopback services themselves, driven by the curl and openssl command-line tools, so that a
// fixture fault is not mistaken for a fault of the code that other tests point at it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "testing/services/loopback_port.h"
#include "testing/services/nginx_server.h"
#include "testing/services/openssl_server.h"
#include "testing/services/recording_event_service.h"
#include "testing/services/run_command.h"
#include "testing/services/silent_listener.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

// curl's exit status and what it printed (-w "%{http_code}" and the body).
CommandResult curl(std::vector<std::string> arguments) {
  // -sS hides progress but still prints errors, --noproxy "*" keeps proxy environment variables
  // from rerouting loopback requests, and --max-time 10 bounds a hung server; callers' arguments
  // follow.
  std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "--max-time", "10"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv);
}

// One row of the verify test: a factory issuing the certificate from the shared authority, whether
// openssl should accept it, and for refused rows a substring of the expected refusal.
struct VerifyCase {
  const char* name;
  CertificateFiles (*make)(TestCertificateAuthority&);
  bool verifies;
  const char* diagnostic;  // what openssl verify says when it refuses
};

// gtest prints parameters through this overload, so failure messages show the row name instead of
// raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class CertificateVerifyTest : public ::testing::TestWithParam<VerifyCase> {
 protected:
  // The root key and certificate are generated once for the suite; each case issues its own
  // certificate into it.
  static void SetUpTestSuite() { authority_ = new TestCertificateAuthority(); }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }
  static TestCertificateAuthority* authority_;
};
TestCertificateAuthority* CertificateVerifyTest::authority_ = nullptr;

TEST_P(CertificateVerifyTest, OpensslVerifyAgreesWithTheKindOfCertificate) {
  const VerifyCase& c = GetParam();
  const CertificateFiles files = c.make(*authority_);
  // -verify_ip makes openssl match the subjectAltName IP, which refuses WrongHost; -purpose
  // sslserver checks key usage, which refuses the code-signing row.
  const CommandResult result =
      runCommand({"openssl", "verify", "-CAfile", authority_->rootCertificatePath(), "-verify_ip",
                  "127.0.0.1", "-purpose", "sslserver", files.certificate});
  EXPECT_EQ(result.exitCode == 0, c.verifies) << result.output;
  if (!c.verifies) {
    // Only refused rows are searched for a diagnostic, so the Server row's empty string is never
    // used.
    EXPECT_NE(result.output.find(c.diagnostic), std::string::npos) << result.output;
  }
}

// The name generator gives test names ending in the row name, such as .../Expired.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CertificateVerifyTest,
    ::testing::Values(
        VerifyCase{"Server", [](TestCertificateAuthority& ca) { return ca.issueServerCertificate(); }, true,
                   ""},
        VerifyCase{"WrongHost", [](TestCertificateAuthority& ca) { return ca.issueWrongHostCertificate(); },
                   false, "IP address mismatch"},
        VerifyCase{"Expired", [](TestCertificateAuthority& ca) { return ca.issueExpiredCertificate(); },
                   false, "certificate has expired"},
        VerifyCase{
            "CodeSigningIsNoServer",
            [](TestCertificateAuthority& ca) { return ca.issueCodeSigningCertificate("/O=Signer/CN=Code"); },
            false, "unsuitable certificate purpose"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestCertificateAuthorityTest, IntermediateChainVerifiesOnlyWithItsIntermediate) {
  TestCertificateAuthority root("/O=Root Maker/CN=Root");
  auto intermediate = root.issueIntermediate("/O=Root Maker/CN=Intermediate");
  const CertificateFiles leaf = intermediate->issueCodeSigningCertificate("/O=Root Maker/CN=Signer");
  // The intermediate's trust anchor is the root's own certificate path.
  EXPECT_EQ(intermediate->rootCertificatePath(), root.certificatePath());

  // -untrusted offers leaf.chain (leaf plus intermediate) so openssl can build leaf, intermediate,
  // root; -purpose any skips the usage check a code-signing leaf would fail.
  const CommandResult withChain = runCommand({"openssl", "verify", "-CAfile", root.certificatePath(),
                                              "-untrusted", leaf.chain, "-purpose", "any", leaf.certificate});
  EXPECT_EQ(withChain.exitCode, 0) << withChain.output;
  const CommandResult alone = runCommand(
      {"openssl", "verify", "-CAfile", root.certificatePath(), "-purpose", "any", leaf.certificate});
  // Without the intermediate the leaf's issuer is not in -CAfile, so verification must fail, which
  // shows the intermediate really signed it.
  EXPECT_NE(alone.exitCode, 0) << alone.output;

  // -ext extendedKeyUsage limits the extension text to that one; "CN = Signer" matches openssl's
  // spaced subject format.
  const std::string text = runCommandOrThrow(
      {"openssl", "x509", "-in", leaf.certificate, "-noout", "-subject", "-ext", "extendedKeyUsage"});
  EXPECT_NE(text.find("CN = Signer"), std::string::npos) << text;
  EXPECT_NE(text.find("Code Signing"), std::string::npos) << text;
}

TEST(TestCertificateAuthorityTest, SelfSignedCertificateIsRefusedByAnotherAuthority) {
  TestCertificateAuthority ca;
  TempDir dir;
  // The static maker is tied to no authority, so its files go into a separate TempDir.
  const CertificateFiles self = TestCertificateAuthority::makeSelfSignedCertificate(dir.path());
  const CommandResult result =
      runCommand({"openssl", "verify", "-CAfile", ca.certificatePath(), self.certificate});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("self-signed certificate"), std::string::npos) << result.output;
}

class NginxServerTest : public ::testing::Test {
 protected:
  // The fixture is rebuilt per test, so these files land in a fresh document root each time.
  void SetUp() override {
    writeFile(root_ / "hello.txt", "hello from nginx\n");
    writeFile(root_ / "digits.txt", "0123456789");
  }
  TempDir root_{"zov-docroot"};
  TestCertificateAuthority ca_;
};

TEST_F(NginxServerTest, ServesHttpAndHttpsAndLogsEachRequest) {
  NginxOptions options;
  options.documentRoot = root_.path();
  options.https = true;
  options.certificate = ca_.issueServerCertificate();
  NginxServer nginx(options);

  const CommandResult plain = curl({nginx.httpUrl() + "/hello.txt"});
  EXPECT_EQ(plain.output, "hello from nginx\n");
  const CommandResult tls =
      curl({"--cacert", ca_.rootCertificatePath(), "-A", "fixture-agent", nginx.httpsUrl() + "/hello.txt"});
  EXPECT_EQ(tls.output, "hello from nginx\n");
  const CommandResult untrusted = curl({nginx.httpsUrl() + "/hello.txt"});
  // Without --cacert the test root is unknown to curl, which exits with 60 when the peer
  // certificate cannot be verified.
  EXPECT_EQ(untrusted.exitCode, 60) << untrusted.output;

  // The untrusted attempt fails during the TLS handshake before any request is sent, so exactly
  // two entries are expected.
  ASSERT_TRUE(nginx.waitForAccessLogEntries(2, std::chrono::seconds(5)));
  const auto entries = nginx.accessLogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].scheme, "http");
  EXPECT_EQ(entries[0].method, "GET");
  EXPECT_EQ(entries[0].uri, "/hello.txt");
  EXPECT_EQ(entries[0].status, 200);
  EXPECT_EQ(entries[1].scheme, "https");
  EXPECT_EQ(entries[1].userAgent, "fixture-agent");
}

TEST_F(NginxServerTest, RangesAreServedUnlessSwitchedOff) {
  NginxOptions options;
  options.documentRoot = root_.path();
  NginxServer withRanges(options);
  // The same options are reused; both servers run at once, on different ports.
  options.rangesOff = true;
  NginxServer withoutRanges(options);

  // Range 2-4 is inclusive: bytes 2, 3 and 4 of "0123456789" are "234"; with ranges off the whole
  // file comes back.
  EXPECT_EQ(curl({"-r", "2-4", withRanges.httpUrl() + "/digits.txt"}).output, "234");
  EXPECT_EQ(curl({"-r", "2-4", withoutRanges.httpUrl() + "/digits.txt"}).output, "0123456789");
  ASSERT_TRUE(withRanges.waitForAccessLogEntries(1, std::chrono::seconds(5)));
  EXPECT_EQ(withRanges.accessLogEntries()[0].range, "bytes=2-4");
  // 206 is Partial Content; only the ranged server's log is checked.
  EXPECT_EQ(withRanges.accessLogEntries()[0].status, 206);
}

TEST_F(NginxServerTest, BasicAuthRefusesWithoutTheRightPassword) {
  NginxOptions options;
  options.documentRoot = root_.path();
  options.basicAuthUser = "reader";
  // curl -u splits at the first colon, so "reader:pa ss:word" gives user reader and password "pa
  // ss:word", space and colon included.
  options.basicAuthPassword = "pa ss:word";
  NginxServer nginx(options);

  const std::string url = nginx.httpUrl() + "/hello.txt";
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url}).output, "401");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-u", "reader:wrong", url}).output, "401");
  EXPECT_EQ(curl({"-u", "reader:pa ss:word", url}).output, "hello from nginx\n");
  // The password file must not hold the password in plain text.
  EXPECT_EQ(readFile(nginx.folder() + "/htpasswd").find("pa ss:word"), std::string::npos);
}

TEST_F(NginxServerTest, RawConfigLinesAndRequestBodiesReachTheLog) {
  NginxOptions options;
  options.documentRoot = root_.path();
  TempDir sink("zov-sink");
  // A second server block on a unix socket in sink answers "stored"; the location below proxies
  // /post to it.
  options.httpConfig =
      "server { listen unix:" + sink.path() + "/sink.sock; access_log off; return 200 \"stored\"; }";
  options.serverConfig = "location = /post { proxy_pass http://unix:" + sink.path() + "/sink.sock; }";
  NginxServer nginx(options);

  // The body is four bytes: a, tab, b, double quote; the tab and quote must come back unchanged in
  // requestBody, and contentLength must be "4".
  EXPECT_EQ(curl({"--data-binary", "a\tb\"", nginx.httpUrl() + "/post"}).output, "stored");
  ASSERT_TRUE(nginx.waitForAccessLogEntries(1, std::chrono::seconds(5)));
  const auto entry = nginx.accessLogEntries()[0];
  EXPECT_EQ(entry.method, "POST");
  EXPECT_EQ(entry.contentLength, "4");
  EXPECT_EQ(entry.requestBody, "a\tb\"");
}

TEST_F(NginxServerTest, StopsWithItsWorkersWhenDestroyed) {
  NginxOptions options;
  options.documentRoot = root_.path();
  // Two workers make the group hold several processes, so the stop must reach all of them, not
  // only the leader.
  options.workerProcesses = 2;
  pid_t group = -1;
  int port = 0;
  {
    NginxServer nginx(options);
    group = nginx.pid();
    port = nginx.httpPort();
    ASSERT_TRUE(isPortHeldByProcessGroup(port, group));
  }
  // kill with signal 0 on the negated group id fails once no process of the group remains.
  EXPECT_EQ(::kill(-group, 0), -1);
  // A zero timeout makes this a single check that nothing listens on the port any more.
  EXPECT_FALSE(waitForPort(port, std::chrono::milliseconds(0)));
}

TEST(TinyproxyServerTest, DemandsCredentialsThenForwards) {
  TempDir root("zov-docroot");
  writeFile(root / "hello.txt", "through the proxy\n");
  NginxOptions options;
  options.documentRoot = root.path();
  NginxServer nginx(options);
  TinyproxyServer proxy({.user = "proxyuser", .password = "proxypass"});

  const std::string target = nginx.httpUrl() + "/hello.txt";
  // Without -U the proxy answers 407 Proxy Authentication Required; with credentials the request
  // is forwarded to nginx.
  EXPECT_EQ(
      runCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-x", proxy.url(), target}).output,
      "407");
  EXPECT_EQ(runCommand({"curl", "-sS", "-x", proxy.url(), "-U", "proxyuser:proxypass", target}).output,
            "through the proxy\n");
  // Both requests, refused and forwarded, reached the proxy.
  EXPECT_EQ(proxy.requestCount(), 2);
}

TEST(OpensslServerTest, AnswersClientsThatTrustItsCertificate) {
  TestCertificateAuthority ca;
  OpensslServer server(ca.issueServerCertificate());
  const CommandResult trusted = curl({"--cacert", ca.rootCertificatePath(), server.url() + "/"});
  EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
  // The reply must contain "s_server", showing the answer came over the verified TLS connection to
  // this server.
  EXPECT_NE(trusted.output.find("s_server"), std::string::npos) << trusted.output;
}

struct SilenceCase {
  const char* name;
  SilentListener::Mode mode;
  int acceptedConnections;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SilentListenerTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilentListenerTest, ClientTimesOut) {
  SilentListener listener(GetParam().mode);
  const CommandResult result =
      runCommand({"curl", "-sS", "--noproxy", "*", "--max-time", "1", listener.url() + "/"});
  // curl exits with 28 on a timeout; --max-time 1 keeps each case short.
  EXPECT_EQ(result.exitCode, 28) << result.output;
  // Accepting mode takes curl's one connection; dropping mode accepts none, because the connect
  // never completes.
  EXPECT_EQ(listener.acceptedConnections(), GetParam().acceptedConnections);
}

INSTANTIATE_TEST_SUITE_P(Modes, SilentListenerTest,
                         ::testing::Values(SilenceCase{"AcceptAndStaySilent",
                                                       SilentListener::Mode::kAcceptAndStaySilent, 1},
                                           SilenceCase{"DropConnectionAttempts",
                                                       SilentListener::Mode::kDropConnectionAttempts, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingEventServiceTest, RecordsEachPostWithWhatItFindsWrong) {
  RecordingEventService service;
  const std::string good =
      "<eventList><HostedServicesEvent><eventGuid>0a1b2c3d-0000-1111-2222-333344445555</eventGuid>"
      "<eventDts>2026-01-02T03:04:05.678+05:30</eventDts><eventCode>C</eventCode><eventSubCode>S</eventSubCode>"
      "<eventSource>x</eventSource><eventParamData><eventParam name=\"TimeStamp\">"
      "2026-01-02T03:04:05.678+05:30</eventParam></eventParamData></HostedServicesEvent></eventList>";
  const std::vector<std::string> headers = {"-H", "Content-Type: text/xml; charset=utf-8", "-H",
                                            "User-Agent: TavixApp", "-H", "Connection: close"};
  // The service's TLS certificate is checked against caFile, so the URL uses its host() rather
  // than a bare IP.
  const std::string url = "https://" + service.host() + "/hsmessaging/rest";
  std::vector<std::string> post = {"--cacert", service.caFile(), "-o", "/dev/null", "-w", "%{http_code}"};
  post.insert(post.end(), headers.begin(), headers.end());

  auto send = [&](const std::string& target, const std::string& body) {
    std::vector<std::string> arguments = post;
    arguments.insert(arguments.end(), {"--data-binary", body, target});
    return curl(arguments);
  };
  EXPECT_EQ(send(url, good).output, "200");
  // Later posts are answered with 404 instead of 200.
  service.answerWith(404);
  std::string misordered = good;
  // "<eventCode>C</eventCode>" is 24 characters; removing it and inserting it before eventSource
  // moves it after eventSubCode, breaking the element order.
  misordered.replace(misordered.find("<eventCode>C</eventCode>"), 24, "");
  misordered.replace(misordered.find("<eventSource>"), 0, "<eventCode>C</eventCode>");
  // Uppercases the first eight characters of the guid, which the service must flag under
  // eventGuid.
  misordered.replace(misordered.find("0a1b2c3d"), 8, "0A1B2C3D");
  // The added query string must be reported as a path problem.
  EXPECT_EQ(send(url + "?env=other", misordered).output, "404");

  const auto events = service.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].problems.empty()) << ::testing::PrintToString(events[0].problems);
  // The single parameter is TimeStamp.
  EXPECT_EQ(events[0].params.size(), 1u);
  EXPECT_EQ(events[0].field("eventCode"), "C");
  const std::string problems = ::testing::PrintToString(events[1].problems);
  EXPECT_EQ(events[1].status, 404);
  EXPECT_NE(problems.find("path"), std::string::npos) << problems;
  EXPECT_NE(problems.find("element order"), std::string::npos) << problems;
  EXPECT_NE(problems.find("eventGuid"), std::string::npos) << problems;

  service.stop();
  // Once stopped, nothing answers, so curl must fail.
  EXPECT_NE(send(url, good).exitCode, 0) << "refused once stopped";
}

}  // namespace
}  // namespace zov::testing
