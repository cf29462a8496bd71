// The library entry points and the facade's refusals by call order, and proxies with authentication.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "download_engine/engine_logger.h"
#include "download_engine/tests/engine_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/services/nginx_server.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

namespace gde::testing {
namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;
using zov::testing::TinyproxyOptions;
using zov::testing::TinyproxyServer;
using zov::testing::writeFile;

// A second initGDELib or createFileDownloader on a filled slot returns 30 and leaves the pointer
// in that slot untouched. closeFileDownloader empties its slot, so closing again returns -3.
TEST(EngineLibrary, SecondInitKeepsTheFirstReference) {
  GDELibRef* lib = nullptr;
  ASSERT_EQ(initGDELib(&lib), 0);
  GDELibRef* first = lib;
  EXPECT_EQ(initGDELib(&lib), 30);
  EXPECT_EQ(lib, first);
  GDEFileDownloader* downloader = nullptr;
  ASSERT_EQ(createFileDownloader(&lib, &downloader), 0);
  GDEFileDownloader* kept = downloader;
  EXPECT_EQ(createFileDownloader(&lib, &downloader), 30);
  EXPECT_EQ(downloader, kept);
  EXPECT_EQ(closeFileDownloader(&downloader), 0);
  EXPECT_EQ(downloader, nullptr);
  EXPECT_EQ(closeFileDownloader(&downloader), -3);
  // The test program's own reference keeps the logger alive; this one is freed.
  delete lib;
  // The slot is emptied by hand after the delete, so the next call sees a null reference rather
  // than a freed one.
  lib = nullptr;
  // An empty library slot makes createFileDownloader refuse with -3.
  EXPECT_EQ(createFileDownloader(&lib, &downloader), -3);
}

// deinitGDELib refuses an empty slot with -3 but ends the log anyway, which is seen as
// engineLogPath() becoming "". The test then initialises again so that the following tests in this
// program still have a log.
TEST(EngineLibrary, DeinitOfAnEmptySlotStillEndsTheLogAndReturnsMinusThree) {
  GDELibRef* lib = nullptr;
  EXPECT_EQ(deinitGDELib(&lib), -3);
  EXPECT_EQ(engineLogPath(), "");
  GDELibRef* again = nullptr;
  ASSERT_EQ(initGDELib(&again), 0);  // the environment's reference needs the logger back
  EXPECT_NE(engineLogPath(), "");
  delete again;
}

// Ends the engine's log and opens it again, as a fresh initGDELib does (the environment keeps its reference).
void reopenEngineLog() {
  // The -3 from the empty slot is ignored; only the side effect of ending the log is wanted. The
  // initGDELib after it opens the log again from the environment and settings as they are at that
  // moment.
  GDELibRef* none = nullptr;
  deinitGDELib(&none);
  GDELibRef* again = nullptr;
  ASSERT_EQ(initGDELib(&again), 0);
  delete again;
}

// One folder set-up, and whether the engine is expected to put DLM.log in it.
struct LogFolderCase {
  const char* name;
  mode_t mode;  // of the folder; 0: the name is a link to a folder of mode 0700
  bool relative;
  bool used;
};

void PrintTo(const LogFolderCase& c, std::ostream* os) { *os << c.name; }

class EngineLogFolder : public ::testing::TestWithParam<LogFolderCase> {};

// The folder the environment names takes DLM.log only when no one else could have put it there. Without a
// console user the engine has no other log folder, so a refused one leaves it without a log.
TEST_P(EngineLogFolder, IsUsedOnlyWhenOnlyThisUserCanWriteIt) {
  const LogFolderCase& c = GetParam();
  TempDir dir("gde-log-folder");
  std::string folder = dir / "logs";
  // With mode 0 the "logs" name is a symbolic link to a real 0700 folder. Otherwise the folder is
  // created and then chmod sets the exact mode, because mkdir's mode is reduced by the umask.
  if (c.mode == 0) {
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), folder.c_str()), 0);
  } else {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
  }
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // pointer that getenv returned.
  const char* previous = std::getenv("ZOV_ENGINE_LOG_FOLDER");
  const std::string saved = previous ? previous : "";
  ScopedSettings settings("consoleUser=zov-no-such-account\n");
  ::setenv("ZOV_ENGINE_LOG_FOLDER", c.relative ? "logs" : folder.c_str(), 1);
  // The log path is read right after the reopen, while the test's variable is still set. The
  // second reopen, after the environment is put back, gives the following tests the engine's
  // normal log again.
  reopenEngineLog();
  const std::string path = engineLogPath();
  if (previous) {
    ::setenv("ZOV_ENGINE_LOG_FOLDER", saved.c_str(), 1);
  } else {
    ::unsetenv("ZOV_ENGINE_LOG_FOLDER");
  }
  reopenEngineLog();
  EXPECT_EQ(path, c.used ? folder + "/DLM.log" : "");
}

// Traced: 0755 lets others read but not write, so the folder is used; 0770 (group write) and 0703
// (others write) are refused; a link is refused even though its target is 0700; a relative name is
// refused.
INSTANTIATE_TEST_SUITE_P(Folders, EngineLogFolder,
                         ::testing::Values(LogFolderCase{"OwnPrivateFolder", 0700, false, true},
                                           LogFolderCase{"ReadableByOthers", 0755, false, true},
                                           LogFolderCase{"WritableByTheGroup", 0770, false, false},
                                           LogFolderCase{"WritableByOthers", 0703, false, false},
                                           LogFolderCase{"Link", 0, false, false},
                                           LogFolderCase{"RelativeName", 0700, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state the facade is put into before the calls under test.
enum class Setup { kNone, kInitFailed, kInitialised };

// The return code each facade call is expected to give after that set-up.
struct OrderCase {
  const char* name;
  Setup setup;
  int32_t start, pause, resume, stop, setPreference, getFileSize;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

// The calls run in a fixed order. start comes after getFileSize and before stop, so its expected
// code reflects both the set-up and the failed size probe.
TEST_P(CallOrder, RefusesAsDocumented) {
  const OrderCase& c = GetParam();
  Download d;
  if (c.setup == Setup::kInitFailed) {
    // An empty URL makes init return -1 and record error -10, and the facade stays uninitialised.
    EXPECT_EQ(d->init(input("", "/tmp")), -1);
    EXPECT_EQ(d.lastError().code, -10);
  } else if (c.setup == Setup::kInitialised) {
    // Nothing listens on loopback port 1, so any request fails. The second init is refused with 30
    // while the first one stands.
    ASSERT_EQ(d->init(input("http://127.0.0.1:1/f.bin", "/tmp/never")), 0);
    EXPECT_EQ(d->init(input("http://127.0.0.1:1/f.bin", "/tmp/never")), 30);
  }
  EXPECT_EQ(d->pause(), c.pause);
  EXPECT_EQ(d->resume(), c.resume);
  EXPECT_EQ(d->setPreference(DLEPrefStruct()), c.setPreference);
  uint64_t size = 0;
  uint8_t segmented = 0;
  EXPECT_EQ(d->getFileSize(&size, &segmented), c.getFileSize);
  EXPECT_EQ(d->start(), c.start);
  DLEStatusStruct status;
  EXPECT_EQ(d->getLastError(&status), 0);
  EXPECT_EQ(d->stop(), c.stop);
}

// Traced: without a successful init every call except stop returns -4, and stop returns 0. After
// an init, pause returns 10 because nothing is running, resume and setPreference return 0,
// getFileSize returns -2 and start returns -1.
INSTANTIATE_TEST_SUITE_P(Cases, CallOrder,
                         ::testing::Values(OrderCase{"NeverInitialised", Setup::kNone, -4, -4, -4, 0, -4, -4},
                                           OrderCase{"InitFailed", Setup::kInitFailed, -4, -4, -4, 0, -4, -4},
                                           // Port 1 refuses connections: the size probe fails.
                                           OrderCase{"InitialisedNotStarted", Setup::kInitialised, -1, 10, 0,
                                                     0, 0, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The delay in the query slows the fault server's answer, so the download is still running for the
// calls that follow. The test expects 30 for a second start, 20 for setPreference while running,
// 10 for a second pause, and the partial file left on disk after stop.
TEST(EngineLibrary, StartWhileRunningIsRefusedWithThirty) {
  TempDir root("gde-api");
  writeFile(root / "f.bin", randomBytes(1 << 20, 9));
  zov::testing::FaultHttpServer server(root.path());
  TempDir out("gde-api-out");
  Download d;
  ASSERT_EQ(d->init(input(server.url("/f.bin?delay=0.3"), out.path(), 0x10000, 1)), 0);
  ASSERT_EQ(d->start(), 0);
  EXPECT_EQ(d->start(), 30);
  EXPECT_EQ(d.lastError().code, -10);
  EXPECT_EQ(d->setPreference(DLEPrefStruct()), 20);
  EXPECT_EQ(d->resume(), 0);  // running: nothing to resume
  EXPECT_EQ(d->pause(), 0);
  EXPECT_EQ(d->pause(), 10);
  EXPECT_EQ(d->setPreference(DLEPrefStruct()), 0);
  EXPECT_EQ(d->stop(), 0);
  EXPECT_TRUE(fileExists(out / "f.bin.ptvdownload"));
}

// A resume that looked at the state just before a stop() tore the download down must not mark it
// running again: the next init would be refused with 30 for ever.
TEST(EngineLibrary, ResumeRacingStopLeavesTheEngineReusable) {
  TempDir root("gde-api");
  writeFile(root / "f.bin", randomBytes(1 << 20, 9));
  zov::testing::FaultHttpServer server(root.path());
  TempDir out("gde-api-out");
  Download d;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(d->init(input(server.url("/f.bin?delay=0.3"), out.path(), 0x10000, 1)), 0) << "round " << round;
    ASSERT_EQ(d->start(), 0);
    ASSERT_EQ(d->pause(), 0);
    std::atomic<bool> go{false};
    // The thread spins until go is set, so that resume starts as close as possible to the stop on
    // the main thread.
    std::thread resumer([&] {
      while (!go) std::this_thread::yield();
      d->resume();
    });
    go = true;
    EXPECT_EQ(d->stop(), 0);
    resumer.join();
    // A second stop on a download that is already stopped must also return 0.
    EXPECT_EQ(d->stop(), 0);
  }
}

// tinyproxy with BasicAuth in front of nginx: 407, then credentials given while paused, then done.
class ThroughProxy : public ::testing::TestWithParam<bool> {};

// With https the engine reaches nginx through a CONNECT tunnel; with plain http it sends the
// request to the proxy. A missing proxy login makes start return -1 with code -8. merge always
// takes the clamped segment size, so the credentials repeat 0x10000 to keep the segments chosen at
// init.
TEST_P(ThroughProxy, ProxyAuthenticationPausesUntilCredentialsAreGiven) {
  bool https = GetParam();
  TempDir root("gde-proxy-root");
  writeFile(root / "f.bin", randomBytes(400000, 12));
  TestCertificateAuthority ca;
  NginxOptions options;
  options.documentRoot = root.path();
  options.https = true;
  options.certificate = ca.issueServerCertificate();
  NginxServer server(options);
  TinyproxyOptions proxyOptions;
  proxyOptions.user = "proxyuser";
  proxyOptions.password = "proxy-Pw-77";
  TinyproxyServer proxy(proxyOptions);
  ScopedSettings settings("caFile=" + ca.rootCertificatePath() + "\nhttpProxy=" + proxy.url() +
                          "\nhttpsProxy=" + proxy.url() + "\nnoProxy=\n");
  TempDir out("gde-proxy-out");
  Download d;
  std::string url = (https ? server.httpsUrl() : server.httpUrl()) + "/f.bin";
  ASSERT_EQ(d->init(input(url, out.path(), 0x10000, 4)), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -8);
  DLEPrefStruct credentials;
  credentials.segmentSize = 0x10000;
  credentials.proxyUserName = "proxyuser";
  credentials.proxyPassword = "proxy-Pw-77";
  ASSERT_EQ(d->setPreference(credentials), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().code;
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out / "f.bin"), readFile(root / "f.bin")));
  // More than one request through the proxy shows that the download itself, not only the size
  // probe, went through it.
  EXPECT_GT(proxy.requestCount(), 1);
  EXPECT_EQ(readAllEngineLogs().find("proxy-Pw-77"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ThroughProxy, ::testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "HttpsConnect" : "PlainHttp");
});

// The fault server plays the proxy and answers wrong proxy credentials with 407, as a proxy should.
TEST(ThroughProxy, WrongProxyPasswordIsRefusedUntilSetPreferenceReplacesIt) {
  TempDir root("gde-proxy-root");
  writeFile(root / "f.bin", randomBytes(600000, 13));
  zov::testing::FaultHttpServer proxy(root.path());
  ScopedSettings settings("httpProxy=" + proxy.url("") + "\nnoProxy=\n");
  TempDir out("gde-proxy-out");
  Download d;
  DLEInputStruct in = input(proxy.url("/f.bin?proxy_basic=u:p&delay=0.05"), out.path(), 0x10000, 2);
  in.preferences.proxyUserName = "u";
  in.preferences.proxyPassword = "wrong-Pw-31";
  ASSERT_EQ(d->init(in), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -8);
  EXPECT_EQ(d.lastError().retryable, 1);
  DLEPrefStruct fixed;
  fixed.segmentSize = 0x10000;
  fixed.proxyPassword = "p";
  ASSERT_EQ(d->setPreference(fixed), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out / "f.bin"), readFile(root / "f.bin")));
  int served = 0;
  // Every request must have arrived in proxy form; served counts the 200 and 206 answers, so more
  // than one means that real data went through the proxy.
  for (const auto& request : proxy.requests()) {
    EXPECT_TRUE(request.proxied) << request.method << " " << request.range;
    served += request.status == 200 || request.status == 206;
  }
  EXPECT_GT(served, 1);
  EXPECT_EQ(readAllEngineLogs().find("wrong-Pw-31"), std::string::npos);
}

// Sets proxy variables of the environment for one test and puts the old values back.
class ProxyEnvironment {
 public:
  // Saves and then unsets all six variables, so each test starts with no proxy from the
  // environment.
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  // Puts each variable back as it was, unsetting those that were absent before.
  ~ProxyEnvironment() {
    for (const char* name : kNames) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
  }
  // An empty name means that the case sets no such variable.
  void set(const char* name, const std::string& value) {
    if (*name) ::setenv(name, value.c_str(), 1);
  }

 private:
  // Both spellings, because the test expects the lower- and upper-case forms to be honoured alike.
  static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

struct EnvironmentProxyCase {
  const char* name;
  const char* variable;
  const char* noProxyVariable;  // "" = none
  bool throughProxy;
};

void PrintTo(const EnvironmentProxyCase& c, std::ostream* os) { *os << c.name; }

class EnvironmentProxy : public ::testing::TestWithParam<EnvironmentProxyCase> {};

// Without proxy settings a download follows the machine's proxy variables, like every other request.
TEST_P(EnvironmentProxy, DownloadFollowsTheProxyVariables) {
  const EnvironmentProxyCase& c = GetParam();
  TempDir root("gde-proxy-root");
  writeFile(root / "f.bin", randomBytes(300000, 14));
  NginxOptions options;
  options.documentRoot = root.path();
  NginxServer server(options);
  TinyproxyServer proxy{TinyproxyOptions{}};
  // Empty settings: no proxy comes from the engine's own settings, only from the environment.
  ScopedSettings settings("");
  ProxyEnvironment environment;
  environment.set(c.variable, proxy.url());
  environment.set(c.noProxyVariable, "127.0.0.1");
  TempDir out("gde-proxy-out");
  Download d;
  ASSERT_EQ(d->init(input(server.httpUrl() + "/f.bin", out.path(), 0x10000, 2)), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().code;
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out / "f.bin"), readFile(root / "f.bin")));
  if (c.throughProxy) {
    EXPECT_GT(proxy.requestCount(), 1);
  } else {
    EXPECT_EQ(proxy.requestCount(), 0);
  }
}

// Traced: either spelling of the proxy variable sends the download through the proxy; either
// spelling of no_proxy naming the host bypasses it.
INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentProxy,
    ::testing::Values(EnvironmentProxyCase{"LowerCase", "http_proxy", "", true},
                      EnvironmentProxyCase{"UpperCase", "HTTP_PROXY", "", true},
                      EnvironmentProxyCase{"NoProxyNamesTheHost", "http_proxy", "no_proxy", false},
                      EnvironmentProxyCase{"UpperCaseNoProxyNamesTheHost", "http_proxy", "NO_PROXY", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gde::testing
