// End-to-end downloads against a real nginx on loopback (HTTP and HTTPS with a test CA).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "download_engine/engine_logger.h"
#include "download_engine/ptvd_file_manager.h"
#include "download_engine/tests/engine_test_support.h"
#include "testing/precondition.h"
#include "testing/private_mounts.h"
#include "testing/services/nginx_server.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace gde::testing {
namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;
using zov::testing::writeFile;

// 64 KiB, which is the smallest segment size that merge keeps.
constexpr uint32_t kSegment = 0x10000;

// One nginx over HTTP and HTTPS serving files made for the test program; the CA is trusted through
// the caFile setting.
class Served : public ::testing::Test {
 protected:
  // The files, CA and nginx are made once for the whole suite and kept through raw pointers;
  // TearDownTestSuite deletes them in the reverse order.
  static void SetUpTestSuite() {
    root_ = new TempDir("gde-root");
    ca_ = new TestCertificateAuthority();
    // Sizes around one segment (0, 1, 65535, 65536, 65537) test the edges of the split. Using the
    // size as the random seed gives each file different bytes.
    for (auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"empty.bin", 0},
                                                                          {"one.bin", 1},
                                                                          {"below.bin", kSegment - 1},
                                                                          {"exact.bin", kSegment},
                                                                          {"above.bin", kSegment + 1},
                                                                          {"two.bin", 2 << 20},
                                                                          {"five.bin", 5 << 20}}) {
      writeFile(*root_ / name, randomBytes(size, static_cast<unsigned>(size)));
    }
    NginxOptions options;
    options.documentRoot = root_->path();
    options.https = true;
    options.certificate = ca_->issueServerCertificate();
    server_ = new NginxServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete root_;
  }
  // Settings are made again for each test so that the CA is trusted, while a test can still lay
  // its own ScopedSettings over them.
  void SetUp() override {
    settings_ = std::make_unique<ScopedSettings>("caFile=" + ca_->rootCertificatePath() + "\n");
  }

  std::string url(bool https, const std::string& name) {
    return (https ? server_->httpsUrl() : server_->httpUrl()) + "/" + name;
  }
  std::string source(const std::string& name) { return readFile(*root_ / name); }

  static inline TempDir* root_ = nullptr;
  static inline TestCertificateAuthority* ca_ = nullptr;
  static inline NginxServer* server_ = nullptr;
  std::unique_ptr<ScopedSettings> settings_;
  TempDir out_{"gde-out"};
};

struct WholeCase {
  const char* name;
  const char* file;
  uint32_t threads;
  bool adaptive;
  bool https;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeFile : public Served, public ::testing::WithParamInterface<WholeCase> {};

// Besides the bytes, the test checks that no partial or metadata file is left, that the target has
// mode 0644, that exactly one complete event arrives, and that the last progress report counts
// every byte.
TEST_P(WholeFile, ArrivesByteForByteAndLeavesNoPartialFiles) {
  const WholeCase& c = GetParam();
  Download d;
  ASSERT_EQ(d->init(input(url(c.https, c.file), out_.path(), kSegment, c.threads, c.adaptive)), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().message;
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].message;
  std::string target = out_ / c.file;
  EXPECT_TRUE(sameBytes(readFile(target), source(c.file)));
  EXPECT_EQ(d.recorder.completePath(), target);
  EXPECT_FALSE(fileExists(target + ".ptvdownload"));
  EXPECT_FALSE(fileExists(target + ".ptvdownload.ptvd"));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto progress = d.recorder.progress();
  int completeEvents = 0;
  for (const auto& p : progress) completeEvents += p.state == DLE_PROGRESS_COMPLETE;
  EXPECT_EQ(completeEvents, 1);
  EXPECT_EQ(progress.back().bytesDone, source(c.file).size());
}

// The cases cover the empty file and segment edges under both schemes, and 5 MiB with 1, 12 and 15
// threads, with and without adaptive threads.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WholeFile,
    ::testing::Values(WholeCase{"EmptyHttp", "empty.bin", 12, true, false},
                      WholeCase{"OneByteHttps", "one.bin", 12, true, true},
                      WholeCase{"SegmentMinusOneHttp", "below.bin", 12, false, false},
                      WholeCase{"SegmentHttps", "exact.bin", 12, true, true},
                      WholeCase{"SegmentPlusOneHttp", "above.bin", 12, true, false},
                      WholeCase{"SegmentPlusOneHttps", "above.bin", 15, false, true},
                      WholeCase{"FiveMiBOneThreadHttp", "five.bin", 1, false, false},
                      WholeCase{"FiveMiBTwelveAdaptiveHttps", "five.bin", 12, true, true},
                      WholeCase{"FiveMiBFifteenHttp", "five.bin", 15, false, false},
                      WholeCase{"FiveMiBFifteenAdaptiveHttps", "five.bin", 15, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Segments are validated on the downloader threads at the same time: no engine lock is held while an
// observer runs, so one slow validation does not hold up the others.
TEST_F(Served, SegmentsAreValidatedInParallel) {
  // Counts how many validations are inside onEvent at the same time. If the engine ran its
  // observers one at a time, the second could not enter while the first waits, so overlapped would
  // stay false and the bounded wait would simply time out rather than hang.
  struct Overlap : IDleIntercept {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;           // guarded by mutex
    bool first = true;        // guarded by mutex
    bool overlapped = false;  // guarded by mutex
    int32_t onEvent(int32_t, const void*, int32_t) override {
      std::unique_lock<std::mutex> lock(mutex);
      ++inside;
      if (inside >= 2) overlapped = true;
      changed.notify_all();
      // The first validation waits (bounded) for another one to start beside it.
      if (first) {
        first = false;
        // wait_for releases the mutex while it waits, which is what lets a second validation enter
        // and raise inside to 2.
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return overlapped; });
      }
      --inside;
      return 0;
    }
  } overlap;
  Download d;
  // The observer is registered before init, so that it sees the first segment.
  d->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &overlap);
  ASSERT_EQ(d->init(input(url(false, "five.bin"), out_.path(), kSegment, 4, false)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  // The lock is taken before the guarded fields are read, as the comments on those fields require.
  std::lock_guard<std::mutex> lock(overlap.mutex);
  EXPECT_TRUE(overlap.overlapped);
  EXPECT_TRUE(sameBytes(readFile(out_ / "five.bin"), source("five.bin")));
}

// A part of the file: the target must hold exactly source bytes 100000 to 400000, that is 300001
// bytes.
TEST_F(Served, FilePartIsTheMatchingSlice) {
  Download d;
  DLEInputStruct in = input(url(false, "five.bin"), out_.path());
  in.preferences.startAddress = 100000;
  in.preferences.bytesToDownload = 300001;
  ASSERT_EQ(d->init(in), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  EXPECT_TRUE(sameBytes(readFile(out_ / "five.bin"), source("five.bin").substr(100000, 300001)));
}

// one.bin has 1 byte, so start address 1 lies at its end. init accepts it; start refuses it with
// -10 once the size is known.
TEST_F(Served, FilePartOutsideTheFileIsRefused) {
  Download d;
  DLEInputStruct in = input(url(false, "one.bin"), out_.path());
  in.preferences.startAddress = 1;
  ASSERT_EQ(d->init(in), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -10);
}

// An empty caFile leaves the test CA untrusted: start fails with -40, which is not retryable.
TEST_F(Served, UntrustedCertificateFailsTheSizeProbe) {
  ScopedSettings noCa("caFile=\n");
  Download d;
  ASSERT_EQ(d->init(input(url(true, "one.bin"), out_.path())), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -40);
  EXPECT_EQ(d.lastError().retryable, 0u);
}

// The authorities are loaded once for all connections, yet a bundle rewritten under the same name is
// read again by the next connection.
TEST_F(Served, RewrittenCaFileTakesEffectWithTheNextConnection) {
  // First round: the bundle holds only another root, so the download fails with -40. Overwriting
  // the same file with the right root must make the next download succeed.
  TestCertificateAuthority other("/O=ZOV Test/CN=Other Root");
  TempDir bundle("gde-bundle");
  writeFile(bundle / "ca.pem", readFile(other.rootCertificatePath()));
  ScopedSettings settings("caFile=" + (bundle / "ca.pem") + "\n");
  {
    Download d;
    ASSERT_EQ(d->init(input(url(true, "one.bin"), out_.path())), 0);
    EXPECT_EQ(d->start(), -1);
    EXPECT_EQ(d.lastError().code, -40);
  }
  writeFile(bundle / "ca.pem", readFile(ca_->rootCertificatePath()));
  Download d;
  ASSERT_EQ(d->init(input(url(true, "one.bin"), out_.path())), 0);
  ASSERT_EQ(d->start(), 0) << d.lastError().message;
  ASSERT_TRUE(d.recorder.waitForEnd());
  EXPECT_TRUE(sameBytes(readFile(out_ / "one.bin"), source("one.bin")));
}

// Exit status of fetchInOwnNamespace when the machine cannot give the driver a mount namespace.
constexpr int kNoNamespace = 120;

// The driver program of the build folder (ZOV_BINARY_DIR, a property of every test); "" when the
// variable is missing.
std::string fetchProgram() {
  const char* binary = std::getenv("ZOV_BINARY_DIR");
  return binary == nullptr ? "" : std::string(binary) + "/download_engine/gde_fetch";
}

// Runs the driver program on `url` in a mount namespace of its own, where the system's authorities
// (/etc/ssl/certs) are the files of `systemStore`; returns its exit status (0 = complete).
int fetchInOwnNamespace(const std::string& systemStore, const std::string& url, const std::string& out) {
  // argv points into the strings of args. They must outlive execve, which the child's copy of this
  // frame ensures.
  std::vector<std::string> args{fetchProgram(), url, out, "--quiet", "--timeout=60"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* store = systemStore.c_str();
  // Read before fork, because the child may make only system calls.
  const bool privateChroot = zov::testing::inPrivateChroot();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls until exec: the test program has other threads.
    if (::unshare(CLONE_NEWNS) != 0 || !zov::testing::makeMountsPrivate(privateChroot) ||
        ::mount(store, "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  // fork failed: -1, the same value a child killed by a signal gives below.
  if (pid < 0) return -1;
  int status = 0;
  // Retries waitpid when a signal interrupts it, so the child's status is not lost.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Issuer { kSystem, kCaFile, kNobody };

struct AuthorityCase {
  const char* name;
  Issuer issuer;
  bool trusted;
};

void PrintTo(const AuthorityCase& c, std::ostream* os) { *os << c.name; }

class Authorities : public Served, public ::testing::WithParamInterface<AuthorityCase> {};

// The caFile setting adds its authorities to the system's, which stay trusted. The system's store here
// is a bundle alone, without the folder of hashed links.
TEST_P(Authorities, CaFileAddsToTheSystemStore) {
  // A missing driver would fail the same way a refused certificate does, so its absence is caught
  // up front.
  const AuthorityCase& c = GetParam();
  // A driver that cannot be started would look like a refused authority.
  ASSERT_EQ(::access(fetchProgram().c_str(), X_OK), 0) << "the driver program is missing: " << fetchProgram();
  TestCertificateAuthority extra("/O=ZOV Test/CN=Extra Root");
  TempDir certificates("gde-certs");
  NginxOptions options;
  options.documentRoot = root_->path();
  options.https = true;
  // kSystem: the server certificate is signed by the suite CA, whose root is copied into the
  // namespace's system store. kCaFile: it is signed by the extra CA that caFile names. kNobody: it
  // is self-signed and in neither.
  options.certificate = c.issuer == Issuer::kSystem ? ca_->issueServerCertificate("system-server")
                        : c.issuer == Issuer::kCaFile
                            ? extra.issueServerCertificate()
                            : TestCertificateAuthority::makeSelfSignedCertificate(certificates.path());
  NginxServer server(options);
  TempDir store("gde-system-store");
  writeFile(store / "ca-certificates.crt", readFile(ca_->rootCertificatePath()));
  ScopedSettings settings("caFile=" + extra.rootCertificatePath() + "\n");
  int status = fetchInOwnNamespace(store.path(), server.httpsUrl() + "/two.bin", out_.path());
  // Skips, rather than fails, on a machine that cannot make the namespace.
  ZOV_REQUIRE(status != kNoNamespace, "this machine cannot give a process a private mount namespace");
  if (c.trusted) {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sameBytes(readFile(out_ / "two.bin"), source("two.bin")));
  } else {
    EXPECT_NE(status, 0);
    EXPECT_FALSE(fileExists(out_ / "two.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(Issuers, Authorities,
                         ::testing::Values(AuthorityCase{"SystemAuthority", Issuer::kSystem, true},
                                           AuthorityCase{"CaFileAuthority", Issuer::kCaFile, true},
                                           AuthorityCase{"NoAuthority", Issuer::kNobody, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file already at the target makes the final rename fail with -100; the existing contents stay,
// the partial file is kept, and resume then returns 10.
TEST_F(Served, ExistingTargetFailsTheRenameAndResumeIsRefused) {
  writeFile(out_ / "one.bin", "mine");
  Download d;
  ASSERT_EQ(d->init(input(url(false, "one.bin"), out_.path())), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForError());
  EXPECT_EQ(d.recorder.errors()[0].code, -100);
  EXPECT_EQ(readFile(out_ / "one.bin"), "mine");
  EXPECT_TRUE(fileExists(out_ / "one.bin.ptvdownload"));
  EXPECT_TRUE(d.recorder.waitForProgressState(DLE_PROGRESS_RENAME_FAILED));
  EXPECT_EQ(d->resume(), 10);
}

// Traced with 1 MiB segments of the 5 MiB file: 0 and 4 are counted whole and are not fetched; 1
// resumes at 1572864 to 2097151; 2 has no count and is fetched whole; 3's count of 2 MiB is too
// large for a segment, so it is fetched whole. The file's last two bytes, 5242878 to 5242879, are
// also requested.
TEST_F(Served, ResumePlanFetchesOnlyMissingBytes) {
  // Four segments: 0 complete, 1 half written, 2 not started, 3 with a damaged (too large) slot.
  std::string file = "five.bin";
  std::string data = source(file);
  uint32_t segment = 1 << 20;
  std::string partial = out_ / (file + ".ptvdownload");
  std::string content(5 << 20, '\0');
  content.replace(0, segment, data.substr(0, segment));
  content.replace(segment, segment / 2, data.substr(segment, segment / 2));
  content.replace(4 * segment, segment, data.substr(4 * segment, segment));
  writeFile(partial, content, 0600);
  {
    std::string etag;
    // Learn nginx's ETag the way the engine does: from a download's event 1.
    Download probe;
    uint64_t size = 0;
    uint8_t segmented = 0;
    ASSERT_EQ(probe->init(input(url(false, file), out_.path(), segment)), 0);
    ASSERT_EQ(probe->getFileSize(&size, &segmented), 0);
    etag = probe.recorder.etagText().substr(std::string("The value of ETAG for the file is ").size());
    PTVDFileManager meta;
    ASSERT_TRUE(meta.createMetaFile(partial + ".ptvd"));
    ASSERT_TRUE(meta.writeHeader());
    ASSERT_TRUE(meta.writePTVDMetaInfoString({{"DOWNLOAD_START_ADDRESS", "0"},
                                              {"ETAG", etag},
                                              {"FILE_SIZE", std::to_string(5 << 20)},
                                              {"NO_Of_BYTES_TO_DOWNLOAD", std::to_string(5 << 20)},
                                              {"SEGMENT_SIZE", std::to_string(segment)},
                                              {"SERVER_PATH", url(false, file)}},
                                             5));
    ASSERT_TRUE(meta.writeSegmentBytes(0, segment));
    ASSERT_TRUE(meta.writeSegmentBytes(1, segment / 2));
    ASSERT_TRUE(meta.writeSegmentBytes(3, segment * 2));
    ASSERT_TRUE(meta.writeSegmentBytes(4, segment));
  }
  // Log entries from before this download, including the probe's, are left out of the count.
  size_t before = server_->accessLogEntries().size();
  Download d;
  ASSERT_EQ(d->init(input(url(false, file), out_.path(), segment, 4)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out_ / file), data));
  std::set<std::string> ranges;
  auto entries = server_->accessLogEntries();
  for (size_t i = before; i < entries.size(); ++i) {
    // Only GET requests for this file count, so any other request of the download is not compared.
    if (entries[i].method == "GET" && entries[i].uri == "/" + file) ranges.insert(entries[i].range);
  }
  std::set<std::string> expected{
      "bytes=5242878-5242879",
      "bytes=" + std::to_string(segment + segment / 2) + "-" + std::to_string(2 * segment - 1),
      "bytes=2097152-3145727", "bytes=3145728-4194303"};
  EXPECT_EQ(ranges, expected);
}

// nginx sends a second's worth at once, so 64 KiB segments at 32 KiB/s take about a second each: a
// download stopped after its first written segment still has most of the file to fetch.
constexpr const char* kSlowRate = "32k";

// The first download is stopped once one segment is on disk. Each segment the metadata counts must
// already hold the source's bytes, and the ranges of the whole ones (2 MiB / 64 KiB = 32 segments)
// must never be requested again.
TEST_F(Served, StoppedDownloadResumesWithoutRefetchingCompletedSegments) {
  NginxOptions options;
  options.documentRoot = root_->path();
  options.limitRate = kSlowRate;
  NginxServer slow(options);
  std::string address = slow.httpUrl() + "/two.bin";
  {
    Download d;
    ASSERT_EQ(d->init(input(address, out_.path(), kSegment, 2)), 0);
    ASSERT_EQ(d->start(), 0);
    // Stopped once a whole segment is on disk and counted in the metadata file.
    ASSERT_TRUE(d.recorder.waitForCount(DLE_EVENT_VALIDATE_SEGMENT_WRITE, 1)) << "no segment was written";
    EXPECT_EQ(d->stop(), 0);
  }
  ASSERT_TRUE(fileExists(out_ / "two.bin.ptvdownload.ptvd"));
  // Every segment the metadata file counts already holds the source's bytes.
  PTVDFileManager meta;
  ASSERT_TRUE(meta.open(out_ / "two.bin.ptvdownload.ptvd"));
  std::string partial = readFile(out_ / "two.bin.ptvdownload");
  std::string data = source("two.bin");
  std::set<std::string> done;
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t count = 0;
    ASSERT_TRUE(meta.readSegmentBytes(i, &count));
    uint32_t at = i * kSegment;
    EXPECT_TRUE(sameBytes(partial.substr(at, count), data.substr(at, count))) << "segment " << i;
    if (count == kSegment)
      done.insert("bytes=" + std::to_string(at) + "-" + std::to_string(at + kSegment - 1));
  }
  meta.close();
  ASSERT_FALSE(done.empty());
  size_t before = slow.accessLogEntries().size();
  Download again;
  ASSERT_EQ(again->init(input(address, out_.path(), kSegment, 12)), 0);
  ASSERT_EQ(again->start(), 0);
  // A longer wait, because the rate limit slows every connection.
  ASSERT_TRUE(again.recorder.waitForEnd(120s));
  EXPECT_TRUE(sameBytes(readFile(out_ / "two.bin"), data));
  auto entries = slow.accessLogEntries();
  for (size_t i = before; i < entries.size(); ++i)
    EXPECT_EQ(done.count(entries[i].range), 0u) << entries[i].range;
}

// The new file is 7 bytes longer than the one the metadata describes, so the second download must
// drop the old progress and end with exactly the new bytes.
TEST_F(Served, FileReplacedBetweenRunsStartsAfreshAndArrivesWhole) {
  TempDir root("gde-root2");
  writeFile(root / "f.bin", randomBytes(1 << 20, 1));
  NginxOptions options;
  options.documentRoot = root.path();
  options.limitRate = kSlowRate;
  NginxServer slow(options);
  std::string address = slow.httpUrl() + "/f.bin";
  {
    Download d;
    ASSERT_EQ(d->init(input(address, out_.path(), kSegment, 2)), 0);
    ASSERT_EQ(d->start(), 0);
    ASSERT_TRUE(d.recorder.waitForCount(DLE_EVENT_VALIDATE_SEGMENT_WRITE, 1)) << "no segment was written";
    d->stop();
  }
  ASSERT_TRUE(fileExists(out_ / "f.bin.ptvdownload.ptvd"));
  std::string replaced = randomBytes((1 << 20) + 7, 2);
  writeFile(root / "f.bin.new", replaced);
  ASSERT_EQ(::rename((root / "f.bin.new").c_str(), (root / "f.bin").c_str()), 0);
  Download again;
  ASSERT_EQ(again->init(input(address, out_.path(), kSegment, 15)), 0);
  ASSERT_EQ(again->start(), 0);
  ASSERT_TRUE(again.recorder.waitForEnd(120s));
  ASSERT_TRUE(again.recorder.errors().empty()) << again.recorder.errors()[0].message;
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), replaced));
}

// Replacing the file while the download is paused makes resume return -999, with error -55 and
// action 4; stop still returns 0.
TEST_F(Served, FileChangedWhilePausedRefusesResume) {
  TempDir root("gde-root3");
  writeFile(root / "f.bin", randomBytes(1 << 20, 3));
  NginxOptions options;
  options.documentRoot = root.path();
  options.limitRate = kSlowRate;
  NginxServer slow(options);
  Download d;
  ASSERT_EQ(d->init(input(slow.httpUrl() + "/f.bin", out_.path(), kSegment, 2)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForCount(DLE_EVENT_VALIDATE_SEGMENT_WRITE, 1)) << "no segment was written";
  ASSERT_EQ(d->pause(), 0);
  EXPECT_EQ(d->pause(), 10);
  writeFile(root / "f.bin.new", randomBytes((1 << 20) + 1, 4));
  ASSERT_EQ(::rename((root / "f.bin.new").c_str(), (root / "f.bin").c_str()), 0);
  EXPECT_EQ(d->resume(), -999);
  EXPECT_EQ(d.lastError().code, -55);
  EXPECT_EQ(d.lastError().action, 4);
  EXPECT_EQ(d->stop(), 0);
}

// Without credentials start fails with -7. The log must be non-empty, or a missing password in it
// would prove nothing.
TEST_F(Served, BasicAuthPausesUntilCredentialsAreGivenAndNoPasswordIsLogged) {
  TempDir root("gde-root4");
  writeFile(root / "f.bin", randomBytes(300000, 5));
  NginxOptions options;
  options.documentRoot = root.path();
  options.basicAuthUser = "alice";
  options.basicAuthPassword = "pw-Xq93-secret";
  NginxServer guarded(options);
  Download d;
  ASSERT_EQ(d->init(input(guarded.httpUrl() + "/f.bin", out_.path())), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -7);
  DLEPrefStruct credentials;
  credentials.serverUserName = "alice";
  credentials.serverPassword = "pw-Xq93-secret";
  credentials.segmentSize = kSegment;
  ASSERT_EQ(d->setPreference(credentials), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), readFile(root / "f.bin")));
  std::string log = readAllEngineLogs();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("pw-Xq93-secret"), std::string::npos);
}

// With ranges off, getFileSize reports the size but segmented = 0. The download is one GET without
// a Range header, shown as "-" in nginx's log. 700000 / 65536 is about 10.7, so the bytes are
// still validated in 11 pieces.
TEST_F(Served, ServerWithoutRangesGetsOnePlainGet) {
  TempDir root("gde-root5");
  writeFile(root / "f.bin", randomBytes(700000, 6));
  NginxOptions options;
  options.documentRoot = root.path();
  options.rangesOff = true;
  NginxServer plain(options);
  Download d;
  ASSERT_EQ(d->init(input(plain.httpUrl() + "/f.bin", out_.path())), 0);
  uint64_t size = 0;
  uint8_t segmented = 1;
  ASSERT_EQ(d->getFileSize(&size, &segmented), 0);
  EXPECT_EQ(size, 700000u);
  EXPECT_EQ(segmented, 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), readFile(root / "f.bin")));
  int plainGets = 0;
  for (const auto& e : plain.accessLogEntries()) plainGets += e.method == "GET" && e.range == "-";
  EXPECT_EQ(plainGets, 1);
  EXPECT_EQ(d.recorder.count(DLE_EVENT_VALIDATE_SEGMENT), 11);  // 700000 in 64 KiB pieces
}

// The sleep of 0 to 4 ms moves stop to different points of the pause; a deadlock would hang the
// test instead of failing it.
TEST_F(Served, StopRacingPauseNeverDeadlocks) {
  for (int i = 0; i < 20; ++i) {
    TempDir out("gde-race");
    Download d;
    ASSERT_EQ(d->init(input(url(false, "five.bin"), out.path(), kSegment, 4)), 0);
    ASSERT_EQ(d->start(), 0);
    std::thread pauser([&] { d->pause(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    EXPECT_EQ(d->stop(), 0);
    pauser.join();
  }
}

// Mounts a size-limited tmpfs (or a read-only one) for the test; skips where the machine cannot.
class Mounted {
 public:
  // Mounting needs privilege; ok() tells whether it worked, and only a successful mount is
  // detached in the destructor.
  Mounted(const std::string& where, const std::string& options, unsigned long flags = 0) : where_(where) {
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~Mounted() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// An 8 MiB tmpfs with 4 MiB of filler has less room than five.bin's 5 MiB. The write fails with
// -30 and action 0; after the filler is removed, resume must finish the file.
TEST_F(Served, DiskFullPausesWithTheDiskFullCodeAndResumesOnceThereIsRoom) {
  std::string where = out_ / "small";
  ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
  Mounted disk(where, "size=8m");
  ZOV_REQUIRE(disk.ok(), "this machine cannot mount a tmpfs");
  writeFile(where + "/filler", std::string(4 << 20, 'x'));
  Download d;
  ASSERT_EQ(d->init(input(url(false, "five.bin"), where, kSegment, 4)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForError());
  DLEStatusStruct error = d.recorder.errors()[0];
  EXPECT_EQ(error.code, -30);
  EXPECT_EQ(error.action, 0);
  ASSERT_EQ(::unlink((where + "/filler").c_str()), 0);
  d.recorder.clearErrors();
  ASSERT_EQ(d->resume(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd());
  ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].message;
  EXPECT_TRUE(sameBytes(readFile(where + "/five.bin"), source("five.bin")));
}

// A target folder reached through a link in a folder everybody may write (as /tmp) could have been
// planted to steer the files elsewhere: refused, and nothing lands where the link points. The same link
// in a folder only its owner writes is followed.
TEST_F(Served, TargetFolderThroughALinkOthersCouldPlantIsRefused) {
  TempDir elsewhere("gde-elsewhere");
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared folder" : "private folder");
    TempDir base("gde-base");
    ASSERT_EQ(::chmod(base.path().c_str(), shared ? 01777 : 0700), 0);
    std::string link = base / "dl";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
    Download d;
    ASSERT_EQ(d->init(input(url(false, "one.bin"), link + "/inner")), 0);
    if (shared) {
      EXPECT_EQ(d->start(), -1);
      EXPECT_EQ(d.lastError().code, -80);
      EXPECT_FALSE(fileExists(elsewhere / "inner"));
    } else {
      ASSERT_EQ(d->start(), 0) << d.lastError().message;
      ASSERT_TRUE(d.recorder.waitForEnd());
      EXPECT_TRUE(sameBytes(readFile(elsewhere / "inner/one.bin"), source("one.bin")));
      ASSERT_EQ(::unlink((elsewhere / "inner/one.bin").c_str()), 0);
      ASSERT_EQ(::rmdir((elsewhere / "inner").c_str()), 0);
    }
  }
}

// A read-only mount makes start fail with -20 and extended code 13.
TEST_F(Served, ReadOnlyTargetIsAWritePermissionError) {
  std::string where = out_ / "ro";
  ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
  Mounted disk(where, "size=1m", MS_RDONLY);
  ZOV_REQUIRE(disk.ok(), "this machine cannot mount a tmpfs");
  Download d;
  ASSERT_EQ(d->init(input(url(false, "one.bin"), where)), 0);
  EXPECT_EQ(d->start(), -1);
  EXPECT_EQ(d.lastError().code, -20);
  EXPECT_EQ(d.lastError().extendedCode, 13);
}

}  // namespace
}  // namespace gde::testing
