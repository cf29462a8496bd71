// The engine against the fault-injecting server: 5xx storms, broken range answers, authentication,
// redirects, cookies, changed files and segment validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "download_engine/engine_logger.h"
#include "download_engine/tests/engine_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/temp_dir.h"

namespace gde::testing {
namespace {

using zov::testing::FaultHttpServer;
using zov::testing::FaultRequest;
using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

constexpr uint32_t kSegment = 0x10000;
constexpr size_t kFileSize = 8 * kSegment + 123;

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("gde-fault-root");
    writeFile(*root_ / "f.bin", randomBytes(kFileSize, 11));
    server_ = new FaultHttpServer(root_->path(), "127.0.0.2");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  std::string data() { return readFile(*root_ / "f.bin"); }
  // GET requests of this test's URL (matched by query) other than the range probe.
  std::vector<FaultRequest> gets(const std::string& query) {
    std::vector<FaultRequest> out;
    std::string probe = "bytes=" + std::to_string(kFileSize - 2) + "-" + std::to_string(kFileSize - 1);
    for (const auto& r : server_->requests()) {
      if (r.method == "GET" && r.query == query && r.range != probe) out.push_back(r);
    }
    return out;
  }

  static inline TempDir* root_ = nullptr;
  static inline FaultHttpServer* server_ = nullptr;
  TempDir out_{"gde-fault-out"};
};

enum class Stream { kSegmented, kSingle };

struct StormCase {
  const char* name;
  Stream stream;
  std::string query;
  bool completes;
  int32_t code;
  int32_t extended;
  uint32_t retryable;
  int32_t action;
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

class Storm : public Faults, public ::testing::WithParamInterface<StormCase> {};

TEST_P(Storm, EndsAsTheStatusTableSays) {
  const StormCase& c = GetParam();
  Download d;
  DLEInputStruct in = input(server_->url("/f.bin?" + c.query), out_.path(), kSegment, 1);
  in.preferences.singleStream = c.stream == Stream::kSingle ? 1 : 0;
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().message;
  ASSERT_TRUE(d.recorder.waitForEnd());
  if (c.completes) {
    ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].code;
    EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
    return;
  }
  ASSERT_FALSE(d.recorder.errors().empty());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(e.extendedCode, c.extended);
  EXPECT_EQ(e.retryable, c.retryable);
  EXPECT_EQ(e.action, c.action);
  EXPECT_FALSE(fileExists(out_ / "f.bin"));
  // Nothing reported complete, and what is on disk stays for a later resume.
  EXPECT_FALSE(d.recorder.completed());
  EXPECT_TRUE(fileExists(out_ / "f.bin.ptvdownload"));
  if (c.action == DLE_ACTION_PAUSE) {
    d.recorder.clearErrors();
    ASSERT_EQ(d->resume(), 0);
    ASSERT_TRUE(d.recorder.waitForEnd());
    ASSERT_TRUE(d.recorder.errors().empty());
    EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  } else {
    EXPECT_EQ(d->resume(), 10);
  }
}

// Rows: name, stream, query; completes; or the error's code, extended code, retryable flag and action.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Storm,
    ::testing::Values(
        StormCase{"Twelve503AreRetriedSilently", Stream::kSegmented, "fail_status=503&fail_count=12&delay=0.1", true},
        StormCase{"Twelve504AreRetriedSilently", Stream::kSegmented, "fail_status=504&fail_count=12&delay=0.1", true},
        StormCase{"Thirteenth503Pauses", Stream::kSegmented, "fail_status=503&fail_count=13&delay=0.1", false, -40, 503, 1, 0},
        // The storm is over before the monitor's next look: its errors still count.
        StormCase{"Thirteenth503PausesWhenTheRestArrivesAtOnce", Stream::kSegmented, "fail_status=503&fail_count=13", false, -40, 503, 1, 0},
        StormCase{"Status500IsFatal", Stream::kSegmented, "fail_status=500&fail_count=1", false, -40, 500, 0, 2},
        StormCase{"Status502IsFatal", Stream::kSegmented, "fail_status=502&fail_count=1", false, -40, 502, 0, 2},
        StormCase{"Status404IsFatal", Stream::kSegmented, "fail_status=404&fail_count=1", false, -4, 404, 0, 2},
        StormCase{"ShortBodiesAreRetried", Stream::kSegmented, "short=3", true},
        StormCase{"CutConnectionsAreRetried", Stream::kSegmented, "cut_after=1000&cut_count=5", true},
        StormCase{"WrongContentRangeIsFatal", Stream::kSegmented, "wrong_range=1", false, -40, 206, 0, 2},
        StormCase{"ServerIgnoringRangesIsFatal", Stream::kSegmented, "liar=1", false, -40, 200, 0, 2},
        StormCase{"SingleStreamTwelve503AreRetriedSilently", Stream::kSingle, "fail_status=503&fail_count=12&single=1", true},
        StormCase{"SingleStreamThirteenth503Pauses", Stream::kSingle, "fail_status=503&fail_count=13&single=1", false, -40, 503, 1, 0},
        StormCase{"SingleStream404IsFatal", Stream::kSingle, "fail_status=404&fail_count=1&single=1", false, -4, 404, 0, 2},
        StormCase{"SingleStream407Pauses", Stream::kSingle, "fail_status=407&fail_count=1&single=1", false, -8, 407, 1, 0},
        // Cut after some of the stream's segments were written: the stream starts again from byte 0.
        StormCase{"SingleStreamCutConnectionsAreRetried", Stream::kSingle, "cut_after=200000&cut_count=3&single=1", true},
        // Part of the file where the whole was asked for: never saved as the finished file.
        StormCase{"SingleStreamPartialAnswerIsAnError", Stream::kSingle, "partial_from=4096&single=1", false, -40, 206, 0, 2},
        StormCase{"NoRangesFallBackPartialAnswerIsAnError", Stream::kSegmented, "no_ranges=1&partial_from=4096", false, -40, 206, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct FailingServerCase {
  const char* name;
  Stream stream;
  uint32_t segmentSize;
  uint32_t threads;
  size_t parallelJobs;  // jobs that can be failing at the same time
};

void PrintTo(const FailingServerCase& c, std::ostream* os) { *os << c.name; }

class FailingServer : public Faults, public ::testing::WithParamInterface<FailingServerCase> {};

// A server that answers every download request with 503 gets each request again only after a growing
// wait, and no more requests than the error policy's 13 before the download pauses (one more per job
// that was failing at the same time).
TEST_P(FailingServer, RetriesAreSpacedOutAndEndInThePause) {
  const FailingServerCase& c = GetParam();
  std::string query = std::string("fail_status=503&fail_count=100000&tag=") + c.name;
  Download d;
  DLEInputStruct in = input(server_->url("/f.bin?" + query), out_.path(), c.segmentSize, c.threads);
  in.preferences.singleStream = c.stream == Stream::kSingle ? 1 : 0;
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().message;
  ASSERT_TRUE(d.recorder.waitForError());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, -40);
  EXPECT_EQ(e.extendedCode, 503);
  EXPECT_EQ(e.retryable, 1u);
  EXPECT_EQ(e.action, 0);
  EXPECT_EQ(d->pause(), 10);  // paused already

  // The threads are paused before the error is reported: the log is complete.
  std::vector<FaultRequest> requests = gets(query);
  EXPECT_GE(requests.size(), 13u);
  EXPECT_LE(requests.size(), 12u + c.parallelJobs);
  std::map<std::string, std::vector<double>> timesPerRange;
  for (const auto& r : requests) {
    EXPECT_EQ(r.status, 503);
    timesPerRange[r.range].push_back(r.time);
  }
  for (auto& [range, times] : timesPerRange) {
    std::sort(times.begin(), times.end());
    double wait = 0.050;  // before the first retry, doubled each time up to 0.3 s
    for (size_t i = 1; i < times.size(); ++i, wait = std::min(wait * 2, 0.300))
      EXPECT_GE(times[i] - times[i - 1], wait) << range << " retry " << i;
  }
}

// Rows: name, stream, segment size, threads, jobs failing at the same time.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingServer,
    ::testing::Values(
        FailingServerCase{"OneSegment", Stream::kSegmented, 16 * kSegment, 4, 1},
        FailingServerCase{"SingleStream", Stream::kSingle, kSegment, 4, 1},
        FailingServerCase{"NineSegmentsOnFourThreads", Stream::kSegmented, kSegment, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct RejectedLoginCase {
  const char* name;
  const char* user;
  const char* password;
  size_t requests;  // the request without credentials, then the one with them (when there are any)
  size_t withCredentials;
};

void PrintTo(const RejectedLoginCase& c, std::ostream* os) { *os << c.name; }

class RejectedLogin : public Faults, public ::testing::WithParamInterface<RejectedLoginCase> {};

// Credentials the server rejects are sent once: the single stream is not tried again before the
// download pauses with -7, and a resume with the right password completes it.
TEST_P(RejectedLogin, CredentialsAreNotSentAgainBeforeThePause) {
  const RejectedLoginCase& c = GetParam();
  std::string query = std::string("digest=bob:right-Pa55&tag=") + c.name;
  Download d;
  DLEInputStruct in = input(server_->url("/f.bin?" + query), out_.path(), kSegment);
  in.preferences.singleStream = 1;
  in.preferences.serverUserName = c.user;
  in.preferences.serverPassword = c.password;
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().message;
  ASSERT_TRUE(d.recorder.waitForError());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, -7);
  EXPECT_EQ(e.extendedCode, 401);
  EXPECT_EQ(e.action, 0);

  std::vector<FaultRequest> before = gets(query);
  ASSERT_EQ(before.size(), c.requests);
  EXPECT_FALSE(before[0].authorization);
  size_t withCredentials = 0;
  for (const auto& r : before) {
    EXPECT_EQ(r.status, 401);
    withCredentials += r.authorization;
  }
  EXPECT_EQ(withCredentials, c.withCredentials);

  DLEPrefStruct right;
  right.serverUserName = "bob";
  right.serverPassword = "right-Pa55";
  ASSERT_EQ(d->setPreference(right), 0);
  d.recorder.clearErrors();
  ASSERT_EQ(d->resume(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].code;
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
}

// Rows: name, user, password, requests before the pause, of which with credentials.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedLogin,
    ::testing::Values(
        RejectedLoginCase{"WrongPassword", "bob", "wrong", 2, 1},
        RejectedLoginCase{"MissingPassword", "bob", "", 2, 1},
        RejectedLoginCase{"NoCredentials", "", "", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Faults, ShortBodyIsFetchedAgainFromWhereItStopped) {
  Download d;
  std::string query = "short=1&tag=resend";
  ASSERT_EQ(d->init(input(server_->url("/f.bin?" + query), out_.path(), kSegment, 1)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  auto requests = gets(query);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, requests[1].range);  // the short segment is asked for again
}

TEST_F(Faults, HeadWithoutLengthDownloadsOneStream) {
  Download d;
  ASSERT_EQ(d->init(input(server_->url("/f.bin?no_length=1"), out_.path(), kSegment)), 0);
  uint64_t size = 9;
  uint8_t segmented = 1;
  ASSERT_EQ(d->getFileSize(&size, &segmented), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(segmented, 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  for (const auto& r : gets("no_length=1")) EXPECT_EQ(r.range, "");
}

TEST_F(Faults, FileChangingMidDownloadIsReportedAndTheOutputDeleted) {
  Download d;
  ASSERT_EQ(d->init(input(server_->url("/f.bin?etag_change_after=3"), out_.path(), kSegment, 1)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_FALSE(d.recorder.errors().empty());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, -55);
  EXPECT_EQ(e.action, 4);
  EXPECT_EQ(e.retryable, 0u);
  EXPECT_FALSE(fileExists(out_ / "f.bin"));
  EXPECT_FALSE(fileExists(out_ / "f.bin.ptvdownload"));
  EXPECT_FALSE(fileExists(out_ / "f.bin.ptvdownload.ptvd"));
  // Every range request after the first carried the ETag it was started with.
  for (const auto& r : gets("etag_change_after=3"))
    EXPECT_EQ(r.ifRange, "\"v0-" + std::to_string(kFileSize) + "\"");
}

// A fatal error asks the server whether the file changed; when it cannot tell, the partial download
// is kept for a resume and the client hears of the error itself.
TEST_F(Faults, UnreadableEtagAfterAFatalErrorKeepsThePartialDownload) {
  Download d;
  ASSERT_EQ(d->init(input(server_->url("/f.bin?fail_status=500&fail_count=1&head_fail_after=1"), out_.path(),
                          kSegment, 1)),
            0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_FALSE(d.recorder.errors().empty());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, -40);
  EXPECT_EQ(e.extendedCode, 500);
  EXPECT_EQ(e.action, 2);
  EXPECT_TRUE(fileExists(out_ / "f.bin.ptvdownload"));
  EXPECT_TRUE(fileExists(out_ / "f.bin.ptvdownload.ptvd"));
  // The ETag was asked for again and the server could not answer.
  int failedHeads = 0;
  for (const auto& r : server_->requests()) failedHeads += r.method == "HEAD" && r.status == 503;
  EXPECT_GE(failedHeads, 1);
}

TEST_F(Faults, DigestAuthenticationWithCredentialsCompletes) {
  Download d;
  DLEInputStruct in = input(server_->url("/f.bin?digest=bob:pa55-Digest"), out_.path(), kSegment);
  in.preferences.serverUserName = "bob";
  in.preferences.serverPassword = "pa55-Digest";
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().code;
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
}

TEST_F(Faults, WrongDigestCredentialsAreAClientAuthenticationError) {
  Download d;
  DLEInputStruct in = input(server_->url("/f.bin?digest=bob:right"), out_.path(), kSegment);
  in.preferences.serverUserName = "bob";
  in.preferences.serverPassword = "wrong";
  ASSERT_EQ(d->init(in), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -7);
  EXPECT_EQ(d.lastError().extendedCode, 401);
}

TEST_F(Faults, RedirectToAnotherHostCarriesNoCredentials) {
  std::string target = server_->secondUrl("/f.bin?tag=second");
  std::string escaped;
  for (char c : target)
    escaped += c == '&' ? std::string("%26") : c == '?' ? std::string("%3F") : std::string(1, c);
  Download d;
  DLEInputStruct in =
      input(server_->url("/f.bin?basic=carol:pw&redirect_to=" + escaped), out_.path(), kSegment);
  in.preferences.serverUserName = "carol";
  in.preferences.serverPassword = "pw";
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().code;
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  int atSecond = 0;
  for (const auto& r : server_->requests()) {
    if (r.query == "tag=second") {
      ++atSecond;
      EXPECT_FALSE(r.authorization) << r.method << " " << r.range;
    }
  }
  EXPECT_GT(atSecond, 0);
}

TEST_F(Faults, RedirectLoopIsFatal) {
  Download d;
  ASSERT_EQ(d->init(input(server_->url("/f.bin?loop=1"), out_.path(), kSegment)), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -40);
  EXPECT_EQ(d.lastError().retryable, 0u);
}

TEST_F(Faults, CookieSetByTheSizeProbeIsSentWithEveryRange) {
  Download d;
  std::string query = "set_cookie=session=abc123&need_cookie=session=abc123";
  ASSERT_EQ(d->init(input(server_->url("/f.bin?" + query), out_.path(), kSegment)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].code;
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  // The value may stand in the logged URL (the test put it there), never anywhere else.
  std::string log = readAllEngineLogs();
  for (size_t at = log.find(query); at != std::string::npos; at = log.find(query, at))
    log.erase(at, query.size());
  EXPECT_EQ(log.find("abc123"), std::string::npos);
}

TEST_F(Faults, SizeProbeRetriesFourFailuresAndGivesUpAfterFive) {
  {
    Download d;
    ASSERT_EQ(
        d->init(input(server_->url("/f.bin?fail_status=503&fail_count=4&fail_methods=HEAD"), out_.path())),
        0);
    uint64_t size = 0;
    uint8_t segmented = 0;
    EXPECT_EQ(d->getFileSize(&size, &segmented), 0);
    EXPECT_EQ(size, kFileSize);
  }
  Download d;
  ASSERT_EQ(
      d->init(input(server_->url("/f.bin?fail_status=503&fail_count=5&fail_methods=HEAD"), out_.path())), 0);
  uint64_t size = 0;
  uint8_t segmented = 0;
  EXPECT_EQ(d->getFileSize(&size, &segmented), -2);
  EXPECT_EQ(d.lastError().code, -40);
  EXPECT_EQ(d.lastError().action, 0);
}

TEST_F(Faults, RejectedSegmentIsFetchedAgainUntilValid) {
  Download d;
  d.recorder.validate = [](uint32_t segment, int attempt) { return segment == 3 && attempt <= 2 ? -5 : 0; };
  std::string query = "tag=validate";
  ASSERT_EQ(d->init(input(server_->url("/f.bin?" + query), out_.path(), kSegment, 4)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
  int segment3 = 0;
  std::string range = "bytes=" + std::to_string(3 * kSegment) + "-" + std::to_string(4 * kSegment - 1);
  for (const auto& r : gets(query)) segment3 += r.range == range;
  EXPECT_EQ(segment3, 3);
}

TEST_F(Faults, CorruptedSegmentServedRightOnTheRetryCompletes) {
  Download d;
  std::string expected = data().substr(2 * kSegment, kSegment);
  std::string query = "corrupt_segment=2&corrupt_size=" + std::to_string(kSegment);
  // A validator that compares segment 2 with the source catches the flipped byte.
  struct Checker : IDleIntercept {
    std::string good;
    int32_t onEvent(int32_t, const void* data, int32_t) override {
      auto* s = static_cast<const DLESegmentData*>(data);
      if (s->number != 2) return 0;
      return std::string(reinterpret_cast<const char*>(s->bytes), s->length) == good ? 0 : -5;
    }
  } checker;
  checker.good = expected;
  d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &checker);
  ASSERT_EQ(d->init(input(server_->url("/f.bin?" + query), out_.path(), kSegment, 4)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), data()));
}

TEST_F(Faults, SegmentRejectedElevenTimesIsFatalAndResumeIsRefused) {
  Download d;
  d.recorder.validate = [](uint32_t segment, int) { return segment == 1 ? -5 : 0; };
  ASSERT_EQ(d->init(input(server_->url("/f.bin?tag=reject"), out_.path(), kSegment, 2)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForError());
  DLEStatusStruct e = d.recorder.errors()[0];
  EXPECT_EQ(e.code, -60);
  EXPECT_EQ(e.retryable, 1u);
  // Errors are handled every half second, so the segment may be tried more often than 11 times.
  EXPECT_GE(d.recorder.attempts(1), 11);
  EXPECT_EQ(d->resume(), 10);
  EXPECT_TRUE(fileExists(out_ / "f.bin.ptvdownload"));
}

TEST_F(Faults, ObserverAnsweringMinusFiveEndsTheChain) {
  struct Answer : IDleIntercept {
    int32_t value;
    std::atomic<int> calls{0};
    explicit Answer(int32_t v) : value(v) {}
    int32_t onEvent(int32_t, const void*, int32_t) override {
      ++calls;
      return value;
    }
  };
  Answer first(0), stopper(-5), hidden(0);
  Download d;
  d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &first);
  d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &stopper);
  d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &hidden);
  EXPECT_EQ(d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, nullptr), 0);
  EXPECT_EQ(d.lastError().code, -10);
  EXPECT_EQ(d.lastError().message, "target object is null");
  ASSERT_EQ(d->init(input(server_->url("/f.bin?tag=chain"), out_.path(), kSegment, 1)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForError());
  EXPECT_EQ(d.recorder.errors()[0].code, -60);
  EXPECT_GT(first.calls.load(), 0);
  EXPECT_EQ(hidden.calls.load(), 0);
}

}  // namespace
}  // namespace gde::testing
