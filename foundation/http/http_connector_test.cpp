// HTTPConnector against real peers on loopback: nginx over HTTP and HTTPS with a CA made at test time,
// openssl s_server with refused certificates, tinyproxy with BasicAuth, listeners that never answer.
#include "foundation/http/http_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/http/http_cancel_port.h"
#include "testing/services/loopback_port.h"
#include "testing/services/nginx_server.h"
#include "testing/services/openssl_server.h"
#include "testing/services/run_command.h"
#include "testing/services/silent_listener.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace qubo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zov::testing::CertificateFiles;
using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::OpensslServer;
using zov::testing::ScopedSettings;
using zov::testing::SilentListener;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;
using zov::testing::TinyproxyServer;
using zov::testing::writeFile;

constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

// Sees every line the connector logs.
class CapturingLogger : public Logger {
 public:
  CapturingLogger() : Logger("http-connector-test") {}
  void vlog(int level, const char* extra1, const char* extra2, const char* fmt, va_list args) override {
    char text[16384];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += std::to_string(level) + " " + (extra2 ? extra2 : "") + " " + (extra1 ? extra1 : "") + " " +
             text + "\n";
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;  // guarded by mutex_
};

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "<app id=\"" + std::to_string(i) + "\" version=\"1.2.3\"/>\n";
  return text;
}

// A gzip stream of `size` zero bytes, made with zlib's deflate without holding them all.
std::string gzipZeros(size_t size) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  static const char zeros[64 * 1024] = {};
  std::string out;
  char buffer[64 * 1024];
  size_t left = size;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const size_t chunk = std::min(left, sizeof zeros);
    left -= chunk;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros));
    stream.avail_in = static_cast<uInt>(chunk);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

std::string gzip(const std::string& plain) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, plain.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One request and everything that came back.
struct Outcome {
  HTTPConnectorResponse result = -1;
  std::map<std::string, std::string> headers;
  std::string body;
};

Outcome send(HTTPConnector& connector, const QUBOUtils::HTTPRequest& request) {
  Outcome outcome;
  outcome.result = connector.SendHTTPRequest(request, outcome.headers, outcome.body);
  return outcome;
}

QUBOUtils::HTTPRequest get(const std::string& url, const std::string& path, int timeout = 10) {
  QUBOUtils::HTTPRequest request;
  request.url = url;
  request.path = path;
  request.method = "GET";
  request.timeout = timeout;
  return request;
}

// nginx over HTTP and HTTPS with the locations the tests need, its CA trusted through `caFile`, and
// no proxy from the machine's environment.
class HTTPConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) environment_.set(name, std::nullopt);
    writeFile(root_ / "hello.txt", "hello from nginx\n");
    std::filesystem::create_directories(root_ / "gz");
    std::filesystem::create_directories(root_ / "gz-lower");
    std::filesystem::create_directories(root_ / "dynamic");
    std::filesystem::create_directories(root_ / "slow");
    const std::string compressed = gzip(sampleText());
    writeFile(root_ / "gz/good.txt", compressed);
    writeFile(root_ / "gz/truncated.txt", compressed.substr(0, compressed.size() - 6));
    writeFile(root_ / "gz-lower/good.txt", compressed);
    writeFile(root_ / "dynamic/sample.txt", sampleText());
    writeFile(root_ / "slow/big.bin", std::string(1 << 20, 'x'));

    NginxOptions options;
    options.documentRoot = root_.path();
    options.https = true;
    options.certificate = ca_.issueServerCertificate();
    options.httpConfig =
        "server { listen unix:" + sink_.path() + "/sink.sock; access_log off; return 200 \"stored\"; }";
    options.serverConfig =
        "location = /status/400 { return 400 \"bad request\"; }\n"
        "location = /status/401 { return 401 \"who are you\"; }\n"
        "location = /status/500 { return 500 \"server broke\"; }\n"
        "location = /status/302 { return 302 /hello.txt; }\n"
        "location /gz/ { default_type text/plain; add_header Content-Encoding gzip; }\n"
        "location /gz-lower/ { default_type text/plain; add_header content-encoding GZIP; }\n"
        "location /dynamic/ { gzip on; gzip_types *; gzip_min_length 1; }\n"
        "location /slow/ { limit_rate 1k; }\n"
        "location = /events { proxy_pass http://unix:" +
        sink_.path() + "/sink.sock; }\n";
    nginx_.emplace(options);
    settings_.emplace("caFile = " + ca_.rootCertificatePath() + "\n");
    connector_.setLogger(&logger_);
  }

  // The one access-log line of the request just made.
  zov::testing::NginxAccessLogEntry lastLogEntry() {
    EXPECT_TRUE(nginx_->waitForAccessLogEntries(1, std::chrono::seconds(5)));
    const auto entries = nginx_->accessLogEntries();
    return entries.empty() ? zov::testing::NginxAccessLogEntry{} : entries.back();
  }

  ScopedEnvironment environment_;
  TempDir root_{"zov-http-root"};
  TempDir sink_{"zov-http-sink"};
  TestCertificateAuthority ca_;
  std::optional<NginxServer> nginx_;
  std::optional<ScopedSettings> settings_;
  CapturingLogger logger_;
  HTTPConnector connector_;
};

// --- answers and their status ---------------------------------------------------------------------

struct StatusCase {
  const char* name;
  const char* path;
  HTTPConnectorResponse result;
  const char* bodyPart;
  const char* header;  // a header the answer must carry
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorStatusTest : public HTTPConnectorTest,
                                public ::testing::WithParamInterface<std::tuple<bool, StatusCase>> {};

TEST_P(HTTPConnectorStatusTest, ResultFollowsTheAnswersStatus) {
  const auto& [secure, c] = GetParam();
  const Outcome outcome = send(connector_, get(secure ? nginx_->httpsUrl() : nginx_->httpUrl(), c.path));
  EXPECT_EQ(outcome.result, c.result) << logger_.text();
  EXPECT_THAT(outcome.body, HasSubstr(c.bodyPart));
  EXPECT_EQ(outcome.headers.count(c.header), 1u);
  EXPECT_EQ(outcome.headers.at("Server").rfind("nginx", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HTTPConnectorStatusTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(StatusCase{"Ok", "/hello.txt", 0, "hello from nginx", "Content-Length"},
                          StatusCase{"NotFound", "/missing.txt", 404, "404 Not Found", "Content-Type"},
                          StatusCase{"BadRequestIsNoSuccess", "/status/400", 400, "bad request",
                                     "Content-Type"},
                          StatusCase{"Unauthorized", "/status/401", 401, "who are you", "Content-Type"},
                          StatusCase{"ServerError", "/status/500", 500, "server broke", "Content-Type"},
                          StatusCase{"RedirectIsNotFollowed", "/status/302", 0, "302 Found", "Location"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Https" : "Http") + std::get<1>(info.param).name;
    });

TEST_F(HTTPConnectorTest, PortFieldIsPutBetweenUrlAndPath) {
  QUBOUtils::HTTPRequest request = get("http://127.0.0.1", "/hello.txt");
  request.port = nginx_->httpPort();
  const Outcome outcome = send(connector_, request);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.body, "hello from nginx\n");
}

// --- what the request carries ---------------------------------------------------------------------

TEST_F(HTTPConnectorTest, PostCarriesBodyAndDefaultHeaders) {
  QUBOUtils::HTTPRequest request = get(nginx_->httpsUrl(), "/events");
  request.method = "POST";
  request.body = "<events><event name=\"start\"/></events>";
  const Outcome outcome = send(connector_, request);
  EXPECT_EQ(outcome.result, 0) << logger_.text();
  EXPECT_EQ(outcome.body, "stored");

  const auto entry = lastLogEntry();
  EXPECT_EQ(entry.method, "POST");
  EXPECT_EQ(entry.requestBody, request.body);
  EXPECT_EQ(entry.contentLength, std::to_string(request.body.size()));
  EXPECT_EQ(entry.contentType, "text/xml; charset=utf-8");
  EXPECT_EQ(entry.userAgent, "TavixApp");
  EXPECT_EQ(entry.connection, "close");
  EXPECT_EQ(entry.acceptEncoding, "-");
}

TEST_F(HTTPConnectorTest, CallerHeadersReplaceDefaultsOfAnyCase) {
  QUBOUtils::HTTPRequest request = get(nginx_->httpUrl(), "/events");
  request.method = "POST";
  request.body = "<e/>";
  request.headers = {
      {"content-type", "application/xml"}, {"User-Agent", "Custom/1.0"}, {"Content-Length", "999"}};
  EXPECT_EQ(send(connector_, request).result, 0) << logger_.text();

  const auto entry = lastLogEntry();
  EXPECT_EQ(entry.contentType, "application/xml");
  EXPECT_EQ(entry.userAgent, "Custom/1.0");
  EXPECT_EQ(entry.contentLength, "4");
  EXPECT_EQ(entry.requestBody, "<e/>");
}

struct MethodCase {
  const char* name;
  const char* method;
  const char* body;
  const char* contentLength;  // as nginx saw it
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorMethodTest : public HTTPConnectorTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HTTPConnectorMethodTest, MethodAndBodyArriveAsGiven) {
  QUBOUtils::HTTPRequest request = get(nginx_->httpUrl(), "/events");
  request.method = GetParam().method;
  request.body = GetParam().body;
  const Outcome outcome = send(connector_, request);
  EXPECT_EQ(outcome.result, 0) << logger_.text();

  const auto entry = lastLogEntry();
  EXPECT_EQ(entry.method, GetParam().method);
  EXPECT_EQ(entry.contentLength, GetParam().contentLength);
  if (*GetParam().body != '\0') {
    EXPECT_EQ(entry.requestBody, GetParam().body);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HTTPConnectorMethodTest,
                         ::testing::Values(MethodCase{"EmptyPostSendsNoContentLength", "POST", "", "-"},
                                           MethodCase{"GetWithoutBody", "GET", "", "-"},
                                           MethodCase{"PutWithBody", "PUT", "<put/>", "6"},
                                           MethodCase{"DeleteWithoutBody", "DELETE", "", "-"},
                                           MethodCase{"HeadWithoutBody", "HEAD", "", "-"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
  const char* name;
  void (*spoil)(QUBOUtils::HTTPRequest&);
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorInvalidTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(HTTPConnectorInvalidTest, RefusedWithoutTouchingTheNetwork) {
  SilentListener listener;
  CapturingLogger logger;
  HTTPConnector connector;
  connector.setLogger(&logger);
  QUBOUtils::HTTPRequest request = get(listener.url(), "/events", 1);
  GetParam().spoil(request);
  EXPECT_EQ(send(connector, request).result, kHTTPResponseInvalidArguments);
  EXPECT_THAT(logger.text(), HasSubstr("Invalid arguments to SendHTTPRequest"));
  EXPECT_EQ(listener.acceptedConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HTTPConnectorInvalidTest,
    ::testing::Values(
        InvalidCase{"EmptyUrl", [](QUBOUtils::HTTPRequest& r) { r.url.clear(); }},
        InvalidCase{"EmptyMethod", [](QUBOUtils::HTTPRequest& r) { r.method.clear(); }},
        InvalidCase{"MethodWithSpace", [](QUBOUtils::HTTPRequest& r) { r.method = "GET /x"; }},
        InvalidCase{"HeaderValueWithLineBreak",
                    [](QUBOUtils::HTTPRequest& r) { r.headers["X-Note"] = "a\r\nInjected: yes"; }},
        InvalidCase{"HeaderNameWithColon", [](QUBOUtils::HTTPRequest& r) { r.headers["X:Y"] = "1"; }},
        InvalidCase{"EmptyHeaderName", [](QUBOUtils::HTTPRequest& r) { r.headers[""] = "1"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- compressed answers ---------------------------------------------------------------------------

struct GzipCase {
  const char* name;
  const char* path;
  bool inflated;  // false: the body stays as sent
};

void PrintTo(const GzipCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorGzipTest : public HTTPConnectorTest, public ::testing::WithParamInterface<GzipCase> {};

TEST_P(HTTPConnectorGzipTest, GzipBodiesAreInflatedOnlyWhenWholeAndBounded) {
  const Outcome outcome = send(connector_, get(nginx_->httpUrl(), std::string("/") + GetParam().path));
  EXPECT_EQ(outcome.result, 0) << logger_.text();
  const std::string sent = zov::testing::readFile(root_ / GetParam().path);
  EXPECT_EQ(outcome.body, GetParam().inflated ? sampleText() : sent);
  if (!GetParam().inflated) {
    EXPECT_THAT(logger_.text(), HasSubstr("Some error occured in unzip"));
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, HTTPConnectorGzipTest,
                         ::testing::Values(GzipCase{"Whole", "gz/good.txt", true},
                                           GzipCase{"LowerCaseHeaderName", "gz-lower/good.txt", true},
                                           GzipCase{"Truncated", "gz/truncated.txt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, GzipBodyInflatingBeyondTheLimitStaysCompressed) {
  const std::string bomb = gzipZeros(kHTTPMaxBodySize + 1);
  writeFile(root_ / "gz/bomb.txt", bomb);
  const Outcome outcome = send(connector_, get(nginx_->httpUrl(), "/gz/bomb.txt"));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.body, bomb);
}

TEST_F(HTTPConnectorTest, AcceptCompressedAsksForGzipAndGetsPlainText) {
  QUBOUtils::HTTPRequest request = get(nginx_->httpUrl(), "/dynamic/sample.txt");
  request.acceptCompressed = true;
  const Outcome outcome = send(connector_, request);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(outcome.body, sampleText());
  EXPECT_EQ(lastLogEntry().acceptEncoding, "compress, gzip");
}

TEST_F(HTTPConnectorTest, OversizedBodyIsRefused) {
  {
    std::ofstream large(root_ / "large.bin", std::ios::binary);
    large.seekp(static_cast<std::streamoff>(kHTTPMaxBodySize));
    large.put('\0');
  }
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/large.bin")).result, kHTTPResponseHTTPError);
  EXPECT_THAT(logger_.text(), HasSubstr("Response message is larger than"));
}

// --- TLS --------------------------------------------------------------------------------------------

struct TlsCase {
  const char* name;
  // The certificate the server presents; `ca` is trusted through `caFile`, `other` is not.
  CertificateFiles (*certificate)(TestCertificateAuthority& ca, TestCertificateAuthority& other,
                                  const std::string& folder);
  HTTPConnectorResponse result;
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(HTTPConnectorTlsTest, OnlyAVerifiedServerIsAnswered) {
  ScopedEnvironment environment;
  for (const char* name : kProxyVariables) environment.set(name, std::nullopt);
  TestCertificateAuthority ca;
  TestCertificateAuthority other("/O=Other/CN=Untrusted Root");
  TempDir folder("zov-tls");
  OpensslServer server(GetParam().certificate(ca, other, folder.path()));
  ScopedSettings settings("caFile = " + ca.rootCertificatePath() + "\n");
  CapturingLogger logger;
  HTTPConnector connector;
  connector.setLogger(&logger);

  const Outcome outcome = send(connector, get(server.url(), "/"));
  EXPECT_EQ(outcome.result, GetParam().result) << logger.text() << server.output();
  if (GetParam().result != 0) {
    EXPECT_EQ(outcome.body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HTTPConnectorTlsTest,
    ::testing::Values(
        TlsCase{"Trusted", [](auto& ca, auto&, const auto&) { return ca.issueServerCertificate(); }, 0},
        TlsCase{"WrongHost", [](auto& ca, auto&, const auto&) { return ca.issueWrongHostCertificate(); },
                kHTTPResponseSSLError},
        TlsCase{"Expired", [](auto& ca, auto&, const auto&) { return ca.issueExpiredCertificate(); },
                kHTTPResponseSSLCertExpired},
        TlsCase{"SelfSigned",
                [](auto&, auto&, const std::string& folder) {
                  return TestCertificateAuthority::makeSelfSignedCertificate(folder);
                },
                kHTTPResponseSSLUnknownRoot},
        TlsCase{"UnknownIssuer",
                [](auto&, auto& other, const auto&) { return other.issueServerCertificate(); },
                kHTTPResponseSSLNoRoot},
        TlsCase{"UntrustedRootInChain",
                [](auto&, auto& other, const std::string& folder) {
                  CertificateFiles files = other.issueServerCertificate();
                  files.chain = folder + "/with-root.pem";
                  writeFile(files.chain, zov::testing::readFile(files.certificate) +
                                             zov::testing::readFile(other.certificatePath()));
                  return files;
                },
                kHTTPResponseSSLUnknownRoot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, ServerIsUntrustedWithoutTheCaFileSetting) {
  settings_.reset();
  ScopedSettings none("");
  EXPECT_EQ(send(connector_, get(nginx_->httpsUrl(), "/hello.txt")).result, kHTTPResponseSSLNoRoot);
}

TEST_F(HTTPConnectorTest, UnreadableCaFileIsATlsFailure) {
  settings_.reset();
  ScopedSettings missing("caFile = " + (root_ / "no-such-bundle.pem") + "\n");
  EXPECT_EQ(send(connector_, get(nginx_->httpsUrl(), "/hello.txt")).result, kHTTPResponseSSLError);
}

// The process keeps one certificate store across requests: a change of the authorities must still
// reach the next request, in either direction.
struct StoreChangeCase {
  const char* name;
  bool rewriteInPlace;  // the bundle file is rewritten; otherwise caFile names another file
};

void PrintTo(const StoreChangeCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorStoreTest : public HTTPConnectorTest,
                               public ::testing::WithParamInterface<StoreChangeCase> {};

TEST_P(HTTPConnectorStoreTest, ChangedAuthoritiesReachTheNextRequest) {
  TempDir bundles("zov-bundles");
  TestCertificateAuthority other("/O=Other/CN=Other Root");
  auto trust = [&](const TestCertificateAuthority& authority, const char* fileName) {
    const std::string path = bundles / (GetParam().rewriteInPlace ? "ca.pem" : fileName);
    writeFile(path, zov::testing::readFile(authority.rootCertificatePath()));
    settings_.reset();
    settings_.emplace("caFile = " + path + "\n");
  };
  auto result = [&] { return send(connector_, get(nginx_->httpsUrl(), "/hello.txt")).result; };
  trust(ca_, "ca.pem");
  EXPECT_EQ(result(), kHTTPResponseOK) << logger_.text();
  trust(other, "other.pem");
  EXPECT_EQ(result(), kHTTPResponseSSLNoRoot) << logger_.text();
  trust(ca_, "ca-again.pem");
  EXPECT_EQ(result(), kHTTPResponseOK) << logger_.text();
}

INSTANTIATE_TEST_SUITE_P(Changes, HTTPConnectorStoreTest,
                         ::testing::Values(StoreChangeCase{"SettingNamesAnotherBundle", false},
                                           StoreChangeCase{"BundleRewrittenInPlace", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- proxies ----------------------------------------------------------------------------------------

struct ProxyAuthCase {
  const char* name;
  const char* user;  // empty: no credentials stored
  const char* password;
  HTTPConnectorResponse result;
  // For a plain request tinyproxy refuses wrong credentials with 401, which cannot be told apart
  // from a server's 401; a refused tunnel is the proxy's own answer.
  HTTPConnectorResponse plainResult;
};

void PrintTo(const ProxyAuthCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorProxyAuthTest : public HTTPConnectorTest,
                                   public ::testing::WithParamInterface<std::tuple<bool, ProxyAuthCase>> {};

TEST_P(HTTPConnectorProxyAuthTest, ProxyChallengeIsAnsweredOnce) {
  const auto& [secure, c] = GetParam();
  TinyproxyServer proxy({.user = "proxyuser", .password = "proxy-secret"});
  environment_.set(secure ? "https_proxy" : "http_proxy", proxy.url());
  if (*c.user != '\0') {
    ASSERT_TRUE(connector_.setProxyCredentials(c.user, c.password));
  }

  const Outcome outcome =
      send(connector_, get(secure ? nginx_->httpsUrl() : nginx_->httpUrl(), "/hello.txt"));
  EXPECT_EQ(outcome.result, secure ? c.result : c.plainResult) << logger_.text() << proxy.log();
  EXPECT_EQ(outcome.body == "hello from nginx\n", c.result == 0);
  // One exchange without credentials, one with them.
  EXPECT_EQ(proxy.requestCount(), 2) << proxy.log();
  EXPECT_THAT(logger_.text(), Not(HasSubstr("proxy-secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, HTTPConnectorProxyAuthTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(ProxyAuthCase{"NoneStored", "", "", kHTTPResponseProxyAuthRequired,
                                                       kHTTPResponseProxyAuthRequired},
                                         ProxyAuthCase{"Wrong", "proxyuser", "not-it",
                                                       kHTTPResponseProxyAuthFailed, 401},
                                         ProxyAuthCase{"Right", "proxyuser", "proxy-secret", 0, 0})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Https" : "Http") + std::get<1>(info.param).name;
    });

TEST_F(HTTPConnectorTest, EmptyProxyUserIsRefusedAndStoresNothing) {
  EXPECT_FALSE(connector_.setProxyCredentials("", "password"));
  EXPECT_THAT(logger_.text(), HasSubstr("Empty userName while setting proxy credentials for HTTP request"));
  TinyproxyServer proxy({.user = "proxyuser", .password = "proxy-secret"});
  environment_.set("http_proxy", proxy.url());
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/hello.txt")).result, kHTTPResponseProxyAuthRequired);
}

struct ProxySourceCase {
  const char* name;
  const char* variable;  // environment variable given the proxy ("" none)
  bool setting;          // the httpProxy setting names the proxy
  bool deadEnvironment;  // http_proxy names a closed port (the setting must win)
  bool noProxy;          // the noProxy setting excludes 127.0.0.1 (the request goes direct)
};

void PrintTo(const ProxySourceCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorProxySourceTest : public HTTPConnectorTest,
                                     public ::testing::WithParamInterface<ProxySourceCase> {};

TEST_P(HTTPConnectorProxySourceTest, ProxyIsTakenFromSettingsThenEnvironment) {
  const ProxySourceCase& c = GetParam();
  TinyproxyServer proxy;
  const std::string dead = "http://127.0.0.1:" + std::to_string(zov::testing::freeLoopbackPort());
  if (*c.variable != '\0') environment_.set(c.variable, proxy.url());
  if (c.deadEnvironment) environment_.set("http_proxy", dead);
  std::string settings = "caFile = " + ca_.rootCertificatePath() + "\n";
  if (c.setting) settings += "httpProxy = " + proxy.url() + "\n";
  if (c.noProxy) settings += "httpProxy = " + dead + "\nnoProxy = 127.0.0.1\n";
  settings_.reset();
  settings_.emplace(settings);

  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/hello.txt")).result, 0) << logger_.text();
  EXPECT_EQ(proxy.requestCount(), c.noProxy ? 0 : 1) << proxy.log();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HTTPConnectorProxySourceTest,
    ::testing::Values(ProxySourceCase{"LowerCaseVariable", "http_proxy", false, false, false},
                      ProxySourceCase{"UpperCaseVariable", "HTTP_PROXY", false, false, false},
                      ProxySourceCase{"Setting", "", true, false, false},
                      ProxySourceCase{"SettingBeforeVariable", "", true, true, false},
                      ProxySourceCase{"NoProxySettingGoesDirect", "", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, ProxyCredentialsInAnUnreachableProxyUrlStayOutOfTheLog) {
  environment_.set("http_proxy",
                   "http://someone:url-secret@127.0.0.1:" + std::to_string(zov::testing::freeLoopbackPort()));
  ASSERT_TRUE(connector_.setProxyCredentials("user", "stored-secret"));
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/hello.txt")).result, kHTTPResponsePosixError);
  EXPECT_THAT(logger_.text(), HasSubstr("Stream error"));
  EXPECT_THAT(logger_.text(), Not(HasSubstr("url-secret")));
  EXPECT_THAT(logger_.text(), Not(HasSubstr("stored-secret")));
}

// --- failures on the way ------------------------------------------------------------------------------

TEST_F(HTTPConnectorTest, ClosedPortIsAConnectionError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(zov::testing::freeLoopbackPort());
  EXPECT_EQ(send(connector_, get(url, "/")).result, kHTTPResponsePosixError);
}

struct TimeoutCase {
  const char* name;
  SilentListener::Mode mode;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(HTTPConnectorTimeoutTest, SilentPeerIsReportedAsTimeOut) {
  ScopedEnvironment environment;
  for (const char* name : kProxyVariables) environment.set(name, std::nullopt);
  SilentListener listener(GetParam().mode);
  HTTPConnector connector;
  EXPECT_EQ(send(connector, get(listener.url(), "/", 1)).result, kHTTPResponseTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HTTPConnectorTimeoutTest,
    ::testing::Values(TimeoutCase{"AnswerNeverComes", SilentListener::Mode::kAcceptAndStaySilent},
                      TimeoutCase{"ConnectNeverCompletes", SilentListener::Mode::kDropConnectionAttempts}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, TricklingBodyIsReportedAsTimeOut) {
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/slow/big.bin", 1)).result, kHTTPResponseTimeout);
}

// --- cancel port --------------------------------------------------------------------------------------

// Sends `messageId` to this process's cancel port until `done` is set.
void sendUntil(const std::atomic<bool>& done, int32_t messageId) {
  while (!done.load()) {
    HTTPCancelPort::send(::getpid(), messageId);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(HTTPConnectorTest, CancelMessageEndsTheRunningExchangeOnly) {
  std::atomic<bool> done{false};
  Outcome cancelled;
  std::thread exchange([&] {
    cancelled = send(connector_, get(nginx_->httpUrl(), "/slow/big.bin", 120));
    done.store(true);
  });
  sendUntil(done, HTTPCancelPort::kCancelMessageId);
  exchange.join();
  EXPECT_EQ(cancelled.result, kHTTPResponseCancelled) << logger_.text();

  // The cancel is spent: a later exchange that runs out of time says so.
  SilentListener listener;
  EXPECT_EQ(send(connector_, get(listener.url(), "/", 1)).result, kHTTPResponseTimeout);
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/hello.txt")).result, 0);
}

TEST_F(HTTPConnectorTest, OtherMessageIdsDoNotCancel) {
  std::atomic<bool> done{false};
  std::thread sender([&] { sendUntil(done, 2); });
  const Outcome outcome = send(connector_, get(nginx_->httpUrl(), "/slow/big.bin", 2));
  done.store(true);
  sender.join();
  EXPECT_EQ(outcome.result, kHTTPResponseTimeout);
}

struct SenderCase {
  const char* name;
  bool otherUser;  // sent by the unprivileged account zovtest instead of root
  HTTPConnectorResponse result;
};

void PrintTo(const SenderCase& c, std::ostream* out) { *out << c.name; }

class HTTPConnectorCancelSenderTest : public HTTPConnectorTest,
                                      public ::testing::WithParamInterface<SenderCase> {};

// Another program finds the port by its name alone; only this process's user (or root) may cancel.
TEST_P(HTTPConnectorCancelSenderTest, CancelIsTakenOnlyFromTheSameUser) {
  ZOV_REQUIRE(::geteuid() == 0 && zov::testing::runCommand({"id", "zovtest"}).exitCode == 0,
              "needs root and the unprivileged account zovtest (scripts/setup-test-env.sh)");
  const std::string script =
      "import socket, struct, time\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
      "end = time.time() + 5\n"
      "sent = False\n"
      "while time.time() < end:\n"
      "    try:\n"
      "        s.sendto(struct.pack('=i', 1), b'\\0Cancel Port" +
      std::to_string(::getpid()) +
      "')\n"
      "        sent = True\n"
      "    except OSError:\n"
      "        if sent: break\n"
      "    time.sleep(0.02)\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  if (GetParam().otherUser) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=zovtest", "--regid=zovtest", "--clear-groups"});
  }
  std::thread sender([&] { zov::testing::runCommand(argv); });
  const Outcome outcome = send(connector_, get(nginx_->httpUrl(), "/slow/big.bin", 3));
  sender.join();
  EXPECT_EQ(outcome.result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Senders, HTTPConnectorCancelSenderTest,
                         ::testing::Values(SenderCase{"SameUser", false, kHTTPResponseCancelled},
                                           SenderCase{"OtherUser", true, kHTTPResponseTimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, ExchangeRunsWithoutThePortWhenItIsTaken) {
  HTTPCancelPort taken;
  ASSERT_TRUE(taken.valid());
  EXPECT_FALSE(HTTPCancelPort().valid());
  EXPECT_EQ(send(connector_, get(nginx_->httpUrl(), "/hello.txt")).result, 0);
}

}  // namespace
}  // namespace qubo
