/*
 * Tests FileDownloader in two ways. Some tests call onDLEEvent and the set-up methods directly,
 * with no engine download. Others run full downloads by the real engine from an nginx server on
 * loopback serving pseudo-random data. The engine tests check the state reached, the bytes written
 * and how often each segment was validated. They also check, from nginx's access log, which ranges
 * were requested. CountingValidator wraps the MD5 validator to count calls per segment from engine
 * threads, and waitForState polls the atomic state because completion and errors arrive on those
 * threads.
 */
#include "package_download/file_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "package_download/md5_validator.h"
#include "package_download/tests/pdm_test_support.h"
#include "testing/services/nginx_server.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::ScopedPdmLogger;
using zov::testing::TempDir;

// 64 KiB, the validation segment size used throughout.
constexpr uint32_t kSegment = 0x10000;

// An MD5 validator that counts the segments it is asked about (from the engine's threads).
class CountingValidator : public MD5Validator {
 public:
  bool validateSegment(const uint8_t* data, uint32_t length, uint32_t segmentIndex) const override {
    // Segments 64 apart share a slot. That is harmless here, as no file has more than seven
    // segments.
    calls_[segmentIndex % kSlots].fetch_add(1);
    return MD5Validator::validateSegment(data, length, segmentIndex);
  }
  int calls(uint32_t segmentIndex) const { return calls_[segmentIndex % kSlots].load(); }

 private:
  static constexpr uint32_t kSlots = 64;
  // Atomic because engine threads call validateSegment. Mutable because that method is const.
  mutable std::atomic<int> calls_[kSlots] = {};
};

// Polls every 10 ms and returns false once the deadline passes. Complete and error states are
// sticky, so a poll cannot miss them.
bool waitForState(const FileDownloader& downloader, int32_t state,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (downloader.getState() != state) {
    // With the 60-second default, a download that never reaches `state` fails the test after about
    // a minute.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

DLEPrefStruct segmented(uint32_t segmentSize = kSegment) {
  // Only the segment size is set; other preferences keep their default-constructed values.
  DLEPrefStruct preferences;
  preferences.segmentSize = segmentSize;
  return preferences;
}

TEST(FileDownloaderTest, StopWithoutSetupDoesNothing) {
  FileDownloader downloader;
  // A never-set-up downloader is not ready and in state 0, so stop reports nothing to stop.
  EXPECT_FALSE(downloader.stop());
  EXPECT_EQ(downloader.getState(), FD_NONE);
  EXPECT_FLOAT_EQ(downloader.getProgressPercent(), 0.0f);
}

// Without the engine's reference there is no engine download to ask for the error: the downloader
// records an unknown, final error instead of reading through a null download.
TEST(FileDownloaderTest, StepWithoutSetupRecordsAnUnknownFinalError) {
  FileDownloader downloader;
  EXPECT_FALSE(downloader.step());
  EXPECT_EQ(downloader.getState(), FD_NONE);
  EXPECT_EQ(downloader.getErrorCode(), ERROR_UNKNOWN);
  EXPECT_EQ(downloader.getExtendedErrorCode(), 0);
  EXPECT_FALSE(downloader.isRetryable());
  // ready_ was never set, so startDownload refuses.
  EXPECT_FALSE(downloader.startDownload());
}

struct PayloadCase {
  const char* name;
  int32_t eventType;
  bool nullData;
  int32_t length;
};

void PrintTo(const PayloadCase& value, std::ostream* out) { *out << value.name; }

class MissingPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(MissingPayloadTest, IsRefusedAndChangesNothing) {
  FileDownloader downloader;
  DLEStatusStruct status;
  status.code = ERROR_HTTP_FAILURE;
  // A real status struct is passed even for segment and progress events. Only the null pointer or
  // the length decides the refusal: 0 hits the empty check, while 4 and 8 are shorter than the
  // struct.
  const void* data = GetParam().nullData ? nullptr : &status;
  EXPECT_EQ(downloader.onDLEEvent(GetParam().eventType, data, GetParam().length), -7);
  EXPECT_EQ(downloader.getState(), FD_NONE);
  // An error code still at 0 shows the payload was never read.
  EXPECT_EQ(downloader.getErrorCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, MissingPayloadTest,
                         ::testing::Values(PayloadCase{"SegmentNull", DLE_EVENT_VALIDATE_SEGMENT, true, 16},
                                           PayloadCase{"SegmentEmpty", DLE_EVENT_VALIDATE_SEGMENT, false, 0},
                                           PayloadCase{"SegmentShort", DLE_EVENT_VALIDATE_SEGMENT, false, 4},
                                           PayloadCase{"ErrorNull", DLE_EVENT_ERROR, true, 48},
                                           PayloadCase{"ErrorEmpty", DLE_EVENT_ERROR, false, 0},
                                           PayloadCase{"ProgressNull", DLE_EVENT_PROGRESS, true, 16},
                                           PayloadCase{"ProgressShort", DLE_EVENT_PROGRESS, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileDownloaderTest, SegmentsAreJudgedByTheValidator) {
  ScopedPdmLogger log;
  TempDir dir;
  // Two segments of data, so one segment can be labelled with the other's number.
  const std::string data = zov::testing::pseudoRandomBytes(2 * kSegment, 1);
  zov::testing::writeFile(dir / "asset.bin", data);
  MD5Validator validator;
  ASSERT_TRUE(validator.createValidationInfo(dir / "asset.bin", dir / "validation.xml", kSegment));

  FileDownloader downloader;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // The second 64 KiB of the data, reported as segment 1, matches its digest.
  DLESegmentData second{kSegment, 1, bytes + kSegment};
  // Without a validator, every well-formed segment is accepted.
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_VALIDATE_SEGMENT, &second, sizeof second), 0) << "no validator";
  EXPECT_EQ(downloader.setValidator(&validator), nullptr);
  // The same validator again is reported as unchanged.
  EXPECT_EQ(downloader.setValidator(&validator), nullptr) << "unchanged";
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_VALIDATE_SEGMENT, &second, sizeof second), 0);
  // The first 64 KiB labelled as segment 1 cannot match segment 1's digest.
  DLESegmentData misplaced{kSegment, 1, bytes};
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_VALIDATE_SEGMENT, &misplaced, sizeof misplaced),
            DLE_ANSWER_STOP_CHAIN);
  zov::testing::CapturedLine line = log.logger().find("Segment 1 of size 65536 is Invalid");
  EXPECT_EQ(line.level, 50) << log.logger().dump();
  EXPECT_EQ(line.component, "PDMWorkflowManager");
  // A rejected segment leaves the state alone; the engine decides what follows.
  EXPECT_EQ(downloader.getState(), FD_NONE) << "an invalid segment changes no state";
  // Clearing the validator hands back the one previously set.
  EXPECT_EQ(downloader.setValidator(nullptr), &validator);
}

struct ErrorEventCase {
  const char* name;
  uint32_t retryable;
  int32_t state;
  const char* message;
};

void PrintTo(const ErrorEventCase& value, std::ostream* out) { *out << value.name; }

class ErrorEventTest : public ::testing::TestWithParam<ErrorEventCase> {};

TEST_P(ErrorEventTest, RecordsTheErrorAndItsState) {
  ScopedPdmLogger log;
  FileDownloader downloader;
  DLEStatusStruct status;
  status.code = ERROR_SERVER_UNRESPONSIVE;
  status.extendedCode = 28;
  // One case sets retryable to 1, the other to 0; the event's flag alone chooses state 7 or 8.
  status.retryable = GetParam().retryable;
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_ERROR, &status, sizeof status), 0);
  EXPECT_EQ(downloader.getState(), GetParam().state);
  EXPECT_EQ(downloader.getErrorCode(), ERROR_SERVER_UNRESPONSIVE);
  EXPECT_EQ(downloader.getExtendedErrorCode(), 28);
  EXPECT_EQ(downloader.isRetryable(), GetParam().retryable != 0);
  // Both messages are logged under the component name, which the test checks along with the text.
  EXPECT_EQ(log.logger().find(GetParam().message).component, "PDMWorkflowManager") << log.logger().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorEventTest,
    ::testing::Values(
        ErrorEventCase{"Retryable", 1, FD_RETRYABLE_ERROR,
                       "A user retryable error has occured while downloading the file. errotType = -45 "
                       "extendedErrorCode = 28"},
        ErrorEventCase{"Fatal", 0, FD_FATAL_ERROR,
                       "Fatal error has occured. errotType = -45 extendedErrorCode = 28"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileDownloaderTest, ProgressCountsBytesAndOnlyCompletionChangesTheState) {
  FileDownloader downloader;
  // A running report carries 1000 bytes done.
  DLEProgressData running{1000, 0, DLE_PROGRESS_RUNNING};
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_PROGRESS, &running, sizeof running), 0);
  // Progress records bytes but never moves the state out of 0, unless it reports completion.
  EXPECT_EQ(downloader.getState(), FD_NONE);
  DLEProgressData complete{2000, 0, DLE_PROGRESS_COMPLETE};
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_PROGRESS, &complete, sizeof complete), 0);
  // Completion is stored unconditionally, even with no engine download.
  EXPECT_EQ(downloader.getState(), FD_COMPLETE);
  // A late error does not undo a completed download.
  DLEStatusStruct status;
  status.code = ERROR_HTTP_FAILURE;
  EXPECT_EQ(downloader.onDLEEvent(DLE_EVENT_ERROR, &status, sizeof status), 0);
  EXPECT_EQ(downloader.getState(), FD_COMPLETE);
}

// Files served by nginx on loopback, fetched by the real download engine.
class FileDownloaderServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "www").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0700), 0);
    // 6 * 65536 + 123 = 393339 bytes: seven segments, the last holding 123 bytes.
    data_ = zov::testing::pseudoRandomBytes(6 * kSegment + 123, 2);
    zov::testing::writeFile(dir_ / "www/asset.bin", data_);
    NginxOptions options;
    options.documentRoot = dir_ / "www";
    // /slow/ serves the same files throttled to 64 KiB per second, so a download lasts about six
    // seconds. That leaves time to pause or stop it mid-way.
    options.serverConfig = "location /slow/ { alias " + (dir_ / "www/") + "; limit_rate 64k; }";
    server_ = std::make_unique<NginxServer>(options);
  }

  std::string url(const std::string& path) const { return server_->httpUrl() + path; }

  // Requests whose path is `uri`, in the order nginx logged them.
  std::vector<zov::testing::NginxAccessLogEntry> requestsFor(const std::string& uri) const {
    std::vector<zov::testing::NginxAccessLogEntry> found;
    for (const auto& entry : server_->accessLogEntries()) {
      if (entry.uri == uri) found.push_back(entry);
    }
    return found;
  }

  TempDir dir_;
  std::string data_;
  ScopedPdmLogger log_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(FileDownloaderServerTest, OneStepMakesItReadyAndEverySegmentIsValidatedOnce) {
  CountingValidator validator;
  ASSERT_TRUE(validator.createValidationInfo(dir_ / "www/asset.bin", dir_ / "validation.xml", kSegment));
  FileDownloader downloader;
  ASSERT_TRUE(downloader.setup(url("/asset.bin"), dir_ / "out", "asset.bin"));
  // Asks for 256 KiB segments. setValidator, called next, replaces that with the validator's 64
  // KiB.
  downloader.setPreferences(segmented(0x40000));
  downloader.setValidator(&validator);
  // One step creates, initialises and sizes the download, reaching state 3.
  ASSERT_TRUE(downloader.step()) << downloader.getErrorCode();
  EXPECT_EQ(downloader.getState(), FD_READY);
  EXPECT_TRUE(downloader.isReady());
  ASSERT_TRUE(downloader.startDownload());
  ASSERT_TRUE(waitForState(downloader, FD_COMPLETE)) << "state " << downloader.getState();
  // The probed size is known, so a finished segmented download reads as 100 percent.
  EXPECT_FLOAT_EQ(downloader.getProgressPercent(), 100.0f);
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/asset.bin"), data_);
  // Each of the seven segments is validated exactly once, so no segment was fetched twice.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(validator.calls(i), 1) << "segment " << i;

  // The validator's segment size, not the preferences', cut the ranges.
  server_->waitForAccessLogEntries(7, std::chrono::seconds(5));
  int ranges = 0;
  for (const auto& entry : requestsFor("/asset.bin")) {
    // Counts ranged GETs that sent more than two bytes as segment fetches; other requests to the
    // same path are not counted.
    if (entry.method == "GET" && entry.range.rfind("bytes=", 0) == 0 && entry.bytesSent > 2) {
      ++ranges;
      // No range carries more than 64 KiB, which shows the validator's segment size cut the
      // ranges.
      EXPECT_LE(entry.bytesSent, static_cast<long long>(kSegment)) << entry.range;
    }
  }
  EXPECT_EQ(ranges, 7);
  EXPECT_TRUE(downloader.stop());
  // stop returns the downloader to state 0 and not ready.
  EXPECT_EQ(downloader.getState(), FD_NONE);
  EXPECT_FALSE(downloader.isReady());
}

// A download state that starts over (after its engine download was stopped) sets the downloader up
// again with the operation's preferences and the same validator: the validator's segment size must
// still cut the ranges, or no segment could ever match its digest.
TEST_F(FileDownloaderServerTest, SetUpAgainWithTheSameValidatorKeepsItsSegmentSize) {
  CountingValidator validator;
  ASSERT_TRUE(validator.createValidationInfo(dir_ / "www/asset.bin", dir_ / "validation.xml", kSegment));
  FileDownloader downloader;
  for (const char* name : {"first.bin", "second.bin"}) {
    // The second setup reuses this downloader's existing library count and adds no new one.
    ASSERT_TRUE(downloader.setup(url("/asset.bin"), dir_ / "out", name));
    // The preferences ask for 2 MiB each round. Re-setting the same validator must cut them back
    // to 64 KiB.
    downloader.setPreferences(segmented(0x200000));
    downloader.setValidator(&validator);
    ASSERT_TRUE(downloader.step()) << name;
    ASSERT_TRUE(downloader.startDownload()) << name;
    ASSERT_TRUE(waitForState(downloader, FD_COMPLETE, std::chrono::seconds(20)))
        << name << ": state " << downloader.getState() << "\n"
        << log_.logger().dump();
    EXPECT_EQ(zov::testing::readFile(dir_ / ("out/" + std::string(name))), data_) << name;
    // stop is needed so the next round's step creates a fresh engine download.
    ASSERT_TRUE(downloader.stop());
  }
  // Two rounds, so each segment is validated exactly twice.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(validator.calls(i), 2) << "segment " << i;
}

TEST_F(FileDownloaderServerTest, SingleStreamNeverAsksForTheSize) {
  FileDownloader downloader;
  ASSERT_TRUE(downloader.setup(url("/asset.bin"), dir_ / "out", "asset.bin"));
  DLEPrefStruct preferences;
  // Single stream: step skips the size probe.
  preferences.singleStream = 1;
  downloader.setPreferences(preferences);
  ASSERT_TRUE(downloader.step());
  EXPECT_EQ(downloader.getState(), FD_READY);
  EXPECT_FLOAT_EQ(downloader.getProgressPercent(), 0.0f);
  // No request reached the server during step, which shows no size probe was sent.
  EXPECT_TRUE(requestsFor("/asset.bin").empty());
  ASSERT_TRUE(downloader.startDownload());
  ASSERT_TRUE(waitForState(downloader, FD_COMPLETE));
  // totalSize_ stays 0 without a probe, so the percent stays 0 even after completion.
  EXPECT_FLOAT_EQ(downloader.getProgressPercent(), 0.0f) << "no size, so no percent";
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/asset.bin"), data_);
  // The whole file comes through plain GETs only.
  for (const auto& entry : requestsFor("/asset.bin")) EXPECT_EQ(entry.method, "GET");
}

// A segment whose digest never matches is fetched again until the engine gives up with
// ERROR_DOWNLOAD_FILE_INVALID.
TEST_F(FileDownloaderServerTest, SegmentThatNeverValidatesEndsTheDownload) {
  MD5Validator writer;
  ASSERT_TRUE(writer.createValidationInfo(dir_ / "www/asset.bin", dir_ / "validation.xml", kSegment));
  std::string xml = zov::testing::readFile(dir_ / "validation.xml");
  // Finds the digest text that follows the entry numbered 3 in the written validation file.
  size_t at = xml.find("segmentNumber=\"3\">");
  ASSERT_NE(at, std::string::npos);
  at += std::string("segmentNumber=\"3\">").size();
  // Flips the first digest character between '0' and '1' so that digest can never match. The test
  // expects the failures on engine segment 2.
  xml[at] = xml[at] == '0' ? '1' : '0';
  zov::testing::writeFile(dir_ / "validation.xml", xml);
  CountingValidator validator;
  // The counting validator loads the altered file, not the correct one.
  ASSERT_TRUE(validator.loadValidationInfo(dir_ / "validation.xml"));

  FileDownloader downloader;
  ASSERT_TRUE(downloader.setup(url("/asset.bin"), dir_ / "out", "asset.bin"));
  downloader.setPreferences(segmented());
  downloader.setValidator(&validator);
  ASSERT_TRUE(downloader.step());
  ASSERT_TRUE(downloader.startDownload());
  // The engine stops the download but marks the error retryable: the user may try again.
  ASSERT_TRUE(waitForState(downloader, FD_RETRYABLE_ERROR, std::chrono::seconds(120)))
      << "state " << downloader.getState() << "\n"
      << log_.logger().dump();
  // The engine's own error code, delivered through the error event.
  EXPECT_EQ(downloader.getErrorCode(), ERROR_DOWNLOAD_FILE_INVALID);
  EXPECT_TRUE(downloader.isRetryable());
  EXPECT_GE(validator.calls(2), 11) << "the engine gives up on the eleventh failure of one segment";
  EXPECT_TRUE(log_.logger().hasMessage("Segment 2 of size 65536 is Invalid")) << log_.logger().dump();
}

TEST_F(FileDownloaderServerTest, PauseAndResumeFinishTheDownload) {
  FileDownloader downloader;
  // The throttled path keeps the download running while pause is called.
  ASSERT_TRUE(downloader.setup(url("/slow/asset.bin"), dir_ / "out", "asset.bin"));
  downloader.setPreferences(segmented());
  ASSERT_TRUE(downloader.step());
  ASSERT_TRUE(downloader.startDownload());
  // The download is still in progress at 64 KiB per second, so it moves from state 4 to 5.
  ASSERT_TRUE(downloader.pause()) << downloader.getErrorCode();
  EXPECT_EQ(downloader.getState(), FD_PAUSED);
  EXPECT_TRUE(log_.logger().hasMessage("Download Paused"));
  ASSERT_TRUE(downloader.resume()) << downloader.getErrorCode();
  // A resumed download may already have finished by the time the state is read.
  EXPECT_TRUE(downloader.getState() == FD_DOWNLOADING || downloader.getState() == FD_COMPLETE);
  ASSERT_TRUE(waitForState(downloader, FD_COMPLETE));
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/asset.bin"), data_);
}

TEST_F(FileDownloaderServerTest, StopClosesALiveDownload) {
  FileDownloader downloader;
  ASSERT_TRUE(downloader.setup(url("/slow/asset.bin"), dir_ / "out", "asset.bin"));
  downloader.setPreferences(segmented());
  ASSERT_TRUE(downloader.step());
  ASSERT_TRUE(downloader.startDownload());
  // stop closes a running engine download and resets to state 0.
  EXPECT_TRUE(downloader.stop());
  EXPECT_EQ(downloader.getState(), FD_NONE);
  EXPECT_FALSE(downloader.isReady());
  // A second stop finds state 0 and not ready, so it reports nothing to stop.
  EXPECT_FALSE(downloader.stop());
}

struct MissingFileCase {
  const char* name;
  bool singleStream;
  bool stepSucceeds;  // a segmented download learns of the 404 from its size probe in step()
  int32_t state;
};

void PrintTo(const MissingFileCase& value, std::ostream* out) { *out << value.name; }

class MissingFileTest : public FileDownloaderServerTest, public ::testing::WithParamInterface<MissingFileCase> {};

// A file the server does not have is a bad URL: -4, never retryable.
TEST_P(MissingFileTest, EndsWithAFatalInvalidUrl) {
  const MissingFileCase& c = GetParam();
  FileDownloader downloader;
  ASSERT_TRUE(downloader.setup(url("/missing.bin"), dir_ / "out", "missing.bin"));
  DLEPrefStruct preferences;
  preferences.singleStream = c.singleStream ? 1 : 0;
  downloader.setPreferences(preferences);
  // A segmented download meets the 404 at the size probe in step, staying in state 2 with the
  // error from fetchError. A single-stream one starts and gets the error as a non-retryable event,
  // ending in state 8.
  ASSERT_EQ(downloader.step(), c.stepSucceeds);
  if (c.stepSucceeds) {
    ASSERT_TRUE(downloader.startDownload());
    ASSERT_TRUE(waitForState(downloader, c.state, std::chrono::seconds(30)))
        << "state " << downloader.getState() << "\n"
        << log_.logger().dump();
  }
  EXPECT_EQ(downloader.getState(), c.state);
  // Both paths record the invalid-URL code, whether read from the engine's last error or from the
  // event.
  EXPECT_EQ(downloader.getErrorCode(), ERROR_HTTP_INVALID_URL);
  EXPECT_FALSE(downloader.isRetryable());
}

INSTANTIATE_TEST_SUITE_P(Streams, MissingFileTest,
                         ::testing::Values(MissingFileCase{"Segmented", false, false, FD_INITIALISED},
                                           MissingFileCase{"SingleStream", true, true, FD_FATAL_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small files complete on the engine's threads quickly, sometimes before start() returns; each one
// must still be seen as complete. Four downloaders run side by side (sharing the engine library), as
// each download waits mostly for the engine's progress round.
TEST_F(FileDownloaderServerTest, TinyDownloadsAllComplete) {
  constexpr int kDownloaders = 4;
  constexpr int kEach = 10;
  // Forty distinct small files, so no two downloads share a name or target.
  for (int i = 0; i < kDownloaders * kEach; ++i) {
    zov::testing::writeFile(dir_ / ("www/tiny" + std::to_string(i)), "tiny " + std::to_string(i));
  }
  std::vector<std::thread> clients;
  for (int client = 0; client < kDownloaders; ++client) {
    // Each thread owns one downloader and reuses it for its ten files. All threads share the one
    // library reference.
    clients.emplace_back([this, client] {
      FileDownloader downloader;
      for (int i = client * kEach; i < (client + 1) * kEach; ++i) {
        std::string name = "tiny" + std::to_string(i);
        DLEPrefStruct preferences;
        // Alternates single-stream and segmented downloads, so both paths meet the
        // early-completion race.
        preferences.singleStream = i % 2;
        bool started = downloader.setup(url("/" + name), dir_ / "out", name);
        if (started) downloader.setPreferences(preferences);
        // Short-circuits, so a failed setup or step skips the later calls.
        started = started && downloader.step() && downloader.startDownload();
        EXPECT_TRUE(started) << name;
        bool complete = started && waitForState(downloader, FD_COMPLETE, std::chrono::seconds(20));
        EXPECT_TRUE(complete) << name << " stuck in state " << downloader.getState();
        // Leaves this thread after a failure rather than reusing a downloader in an unknown state.
        if (!complete) return;
        EXPECT_EQ(zov::testing::readFile(dir_ / ("out/" + name)), "tiny " + std::to_string(i));
        // Returns the downloader to state 0 so the next file's step creates a new engine download.
        EXPECT_TRUE(downloader.stop());
      }
    });
  }
  // Waits for all four clients before the fixture tears down the server.
  for (std::thread& client : clients) client.join();
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
