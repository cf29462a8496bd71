/*
 * Checks how HTTP statuses map to error types and how request URLs are built, using parameter
 * tables that gtest names after each case, then runs a real HttpDownloader against a local
 * fault-injecting HTTP server. The Connection fixture writes a 200000-byte random file, serves it,
 * and points an HttpSession at a chosen URL before each connection test builds its downloader on
 * that session.
 */
#include "download_engine/http_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "download_engine/http_session.h"
#include "download_engine/tests/engine_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/temp_dir.h"

namespace gde {
namespace {

using namespace std::chrono_literals;

struct StatusCase {
  const char* name;
  long status;
  int32_t type;
};
// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTable, MapsToItsErrorType) {
  EXPECT_EQ(HttpDownloader::errorTypeForStatus(GetParam().status), GetParam().type);
}

// A 302 is expected to fail like 500 and 502 (type 5), since only 100, 200-206 and 304 count as
// success.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTable,
                         ::testing::Values(StatusCase{"Continue", 100, 0}, StatusCase{"Ok", 200, 0},
                                           StatusCase{"Partial", 206, 0}, StatusCase{"NotModified", 304, 0},
                                           StatusCase{"Unauthorized", 401, 10},
                                           StatusCase{"NotFound", 404, 6}, StatusCase{"ProxyAuth", 407, 11},
                                           StatusCase{"Timeout", 408, 9}, StatusCase{"Unavailable", 503, 12},
                                           StatusCase{"GatewayTimeout", 504, 12},
                                           StatusCase{"ServerError", 500, 5},
                                           StatusCase{"BadGateway", 502, 5}, StatusCase{"Redirect", 302, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* name;
  std::string input;
  std::string url;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class RequestUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RequestUrl, IsBuiltOnceEscaped) {
  DownloadPreference pref;
  ASSERT_TRUE(pref.splitURL(GetParam().input));
  EXPECT_EQ(HttpDownloader::buildUrl(pref, "", ""), GetParam().url);
}

// Default ports are dropped only when they match the scheme, and an already escaped %20 stays
// single-escaped.
INSTANTIATE_TEST_SUITE_P(
    Urls, RequestUrl,
    ::testing::Values(UrlCase{"DefaultHttpPortLeftOut", "http://h:80/a", "http://h/a"},
                      UrlCase{"DefaultHttpsPortLeftOut", "https://h:443/a", "https://h/a"},
                      UrlCase{"HttpsPortOnHttpKept", "http://h:443/a", "http://h:443/a"},
                      UrlCase{"OtherPortKept", "https://h:8443/a", "https://h:8443/a"},
                      UrlCase{"BlankEscaped", "http://h/a b.bin", "http://h/a%20b.bin"},
                      UrlCase{"EscapedNotEscapedTwice", "http://h/a%20b.bin", "http://h/a%20b.bin"},
                      UrlCase{"QueryKept", "http://h/f?x=1&y=2", "http://h/f?x=1&y=2"}),
    [](const auto& info) { return std::string(info.param.name); });

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 200000 bytes are the size RangeProbe expects from getRemoteFileSize and its probes.
    zov::testing::writeFile(root_ / "f.bin", testing::randomBytes(200000, 3));
    server_ = std::make_unique<zov::testing::FaultHttpServer>(root_.path());
  }
  void useUrl(const std::string& url) {
    DLEInputStruct in;
    in.serverfullpath = url;
    in.targetFolder = "/tmp";
    ASSERT_TRUE(pref_.initFromInput(in));
    DLEStatusStruct status;
    // The source lambda returns pref_ by value, so every session_.preference() call sees pref_ as
    // it is at that moment.
    ASSERT_TRUE(session_.init([this] { return pref_; }, &status));
  }

  zov::testing::TempDir root_{"gde-http"};
  std::unique_ptr<zov::testing::FaultHttpServer> server_;
  DownloadPreference pref_;
  HttpSession session_;
};

TEST_F(Connection, CloseFromAnotherThreadEndsAStalledReadQuietly) {
  useUrl(server_->url("/f.bin?stall_after=100&stall_count=5&stall_seconds=30"));
  HttpDownloader http;
  ASSERT_TRUE(http.init(&session_));
  ASSERT_TRUE(http.sendRangeRequest(0, 99999));
  std::vector<uint8_t> buffer(100000);
  uint32_t got = 0;
  int result = HttpDownloader::kReadData;
  // Drain the 100 bytes that arrive before the stall.
  for (uint32_t total = 0; total < 100 && result == HttpDownloader::kReadData; total += got) {
    result = http.readWithRunLoop(buffer.data() + total, &got, 100000 - total);
  }
  // The 300 ms sleep lets the read below start waiting on the stalled connection before close()
  // cancels it from this other thread.
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    http.close();
  });
  // Returns within about a second of the close instead of waiting out the 30 s stall.
  result = http.readWithRunLoop(buffer.data(), &got, 1000);
  closer.join();
  // The server's own end of the stall would be a connection error; a close leaves no error.
  EXPECT_EQ(result, HttpDownloader::kReadFailed);
  DownloadError error;
  http.getLastError(&error);
  EXPECT_EQ(error.type, 0);
  // A close from another thread leaves the handle to the owner thread, so the owner calls close()
  // again here to release it.
  http.close();
}

TEST_F(Connection, SecondRangeRequestWithoutCloseSendsNothing) {
  useUrl(server_->url("/f.bin?tag=once"));
  HttpDownloader http;
  ASSERT_TRUE(http.init(&session_));
  ASSERT_TRUE(http.sendRangeRequest(0, 9));
  // A second range request while the first is still pending returns true but sends nothing, so
  // only bytes 0-9 arrive.
  ASSERT_TRUE(http.sendRangeRequest(10, 19));
  // The 32-byte buffer leaves room for a second range, which would show up as a total above 10.
  uint8_t buffer[32];
  uint32_t got = 0, total = 0;
  int result;
  while ((result = http.readWithRunLoop(buffer + total, &got, sizeof buffer - total)) ==
         HttpDownloader::kReadData) {
    total += got;
  }
  EXPECT_EQ(result, HttpDownloader::kReadEnd);
  EXPECT_EQ(total, 10u);
  http.close();
  // The server logs a request once its answer is sent.
  auto countGets = [this] {
    int gets = 0;
    for (const auto& r : server_->requests()) gets += r.method == "GET";
    return gets;
  };
  // Waits up to 2 s for the first GET to be logged, then 200 ms more so that a late second GET
  // would also be counted.
  for (int i = 0; i < 200 && countGets() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(countGets(), 1);
}

struct ProbeCase {
  const char* name;
  std::string query;
  uint64_t expectedSize;
  bool ranges;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class RangeProbe : public Connection, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RangeProbe, PassesOnlyForTwoBytesIn206) {
  useUrl(server_->url("/f.bin?" + GetParam().query));
  HttpDownloader http;
  ASSERT_TRUE(http.init(&session_));
  uint64_t size = 0;
  // The HEAD must report the full file size before the range probe runs.
  ASSERT_TRUE(http.getRemoteFileSize(&size));
  EXPECT_EQ(size, 200000u);
  EXPECT_EQ(http.probeByteRangeSupport(GetParam().expectedSize, false), GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(Servers, RangeProbe,
                         ::testing::Values(ProbeCase{"Ranges", "tag=a", 200000, true},
                                           ProbeCase{"WholeFileAnswer", "no_ranges=1", 200000, false},
                                           ProbeCase{"BelowTwoBytesNeedsNoRequest", "no_ranges=1", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, UseBeforeInitIsTypeEighteen) {
  useUrl(server_->url("/f.bin"));
  // No init call, so every request below must fail.
  HttpDownloader http;
  uint64_t size = 0;
  EXPECT_FALSE(http.getRemoteFileSize(&size));
  EXPECT_FALSE(http.sendRangeRequest(0, 1));
  DownloadError error;
  http.getLastError(&error);
  // A request made before init records error type 18.
  EXPECT_EQ(error.type, 18);
}

}  // namespace
}  // namespace gde
