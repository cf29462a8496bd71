// Long cases: ~300 MiB files, a real hang cancelled after 101 idle seconds, and a crash-and-resume
// loop that kills the download driver at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "download_engine/ptvd_file_manager.h"
#include "download_engine/tests/engine_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/services/nginx_server.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

// Passed to posix_spawn so that every spawned driver inherits this test's environment,
// ZOV_BINARY_DIR included.
extern char** environ;

namespace gde::testing {
namespace {

using zov::testing::FaultHttpServer;
using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;
using zov::testing::writeFile;

// Writes `size` pseudo-random bytes to `path` in pieces.
void writeRandomFile(const std::string& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < size;) {
    // Pieces are 4 MiB (1 << 22); the last one is shorter when size is not a multiple of that.
    size_t n = std::min<size_t>(size - done, 1 << 22);
    // done >> 22 is the piece index, so piece k uses seed + k: with seed 77 the third piece uses
    // 79, and the same size and seed always give the same file.
    std::string piece = randomBytes(n, seed + static_cast<unsigned>(done >> 22));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

::testing::AssertionResult sameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return ::testing::AssertionFailure() << "cannot open " << (fa ? b : a);
  // Both files are read in 1 MiB blocks, and `at` is the offset where the current block starts.
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (uint64_t at = 0;; at += ba.size()) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // A read that returns fewer bytes on one side means that file ended sooner.
    if (fa.gcount() != fb.gcount()) return ::testing::AssertionFailure() << "sizes differ near " << at;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return ::testing::AssertionFailure() << "bytes differ in the MiB at " << at;
    // Zero bytes from both reads means both files ended at the same offset with every earlier
    // block equal; the memcmp above compares nothing in that round. For 300 MiB + 4321 bytes,
    // round 301 reads 4321 bytes and round 302 reads none.
    if (fa.gcount() == 0) return ::testing::AssertionSuccess();
  }
}

// One case of the large download: name labels the case and its test name, https picks the URL
// scheme, and adaptive is passed on to input().
struct LargeCase {
  const char* name;
  bool https;
  bool adaptive;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeFile : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeFile, ThreeHundredMiBArriveWhole) {
  TempDir root("gde-large");
  // 300 MiB + 4321 bytes is 150 segments of 2 MiB (0x200000) plus a 4321-byte tail, so the short
  // last segment is covered too.
  writeRandomFile(root / "big.bin", (300u << 20) + 4321, 77);
  TestCertificateAuthority ca;
  NginxOptions options;
  options.documentRoot = root.path();
  options.https = true;
  options.certificate = ca.issueServerCertificate();
  NginxServer server(options);
  // Points the engine at the test authority's root certificate so the HTTPS case can verify the
  // server.
  ScopedSettings settings("caFile=" + ca.rootCertificatePath() + "\n");
  TempDir out("gde-large-out");
  Download d;
  std::string url = (GetParam().https ? server.httpsUrl() : server.httpUrl()) + "/big.bin";
  ASSERT_EQ(d->init(input(url, out.path(), 0x200000, 12, GetParam().adaptive)), 0);
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd(600s));
  // The error message is only streamed when the assertion fails, that is, when the list holds at
  // least one error.
  ASSERT_TRUE(d.recorder.errors().empty()) << d.recorder.errors()[0].message;
  EXPECT_TRUE(sameFiles(out / "big.bin", root / "big.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeFile,
                         ::testing::Values(LargeCase{"HttpFixed", false, false},
                                           LargeCase{"HttpsAdaptive", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HangDetection, ConnectionSilentFor101SecondsIsCancelledAndTheSegmentFetchedAgain) {
  TempDir root("gde-hang");
  // The file is exactly four segments of 0x10000 bytes.
  writeFile(root / "f.bin", randomBytes(4 * 0x10000, 5));
  FaultHttpServer server(root.path());
  TempDir out("gde-hang-out");
  Download d;
  ASSERT_EQ(d->init(input(server.url("/f.bin?stall_after=1000&stall_count=1&stall_seconds=300"), out.path(),
                          0x10000, 2)),
            0);
  // The clock starts before start(), so `took` includes the whole wait on the silent connection.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(d->start(), 0);
  ASSERT_TRUE(d.recorder.waitForEnd(240s));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(d.recorder.errors().empty());
  EXPECT_TRUE(sameBytes(readFile(out / "f.bin"), readFile(root / "f.bin")));
  // At least 100 s shows the connection was not cancelled before it had been idle that long; under
  // 130 s shows it was cancelled rather than waited on to the end.
  EXPECT_GE(took, 100s);
  EXPECT_LT(took, 130s);
}

// The driver program, killed and restarted.
pid_t spawnFetch(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output (fd 1) is opened in append mode, so the output of every run lands
  // after the previous one in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path to the binary.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(CrashAndResume, KilledDownloadsNeverClaimUnwrittenBytesAndResumeWhereTheyStopped) {
  const char* binary = std::getenv("ZOV_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  std::string fetch = std::string(binary) + "/download_engine/gde_fetch";
  constexpr uint32_t kSegmentSize = 1 << 20;
  // 48 full segments of 1 MiB plus a 777-byte segment, 49 segments in all.
  constexpr size_t kSize = 48u * kSegmentSize + 777;
  TempDir root("gde-crash");
  std::string source = randomBytes(kSize, 31);
  writeFile(root / "f.bin", source);
  NginxOptions options;
  options.documentRoot = root.path();
  options.limitRate = "256k";  // a segment takes about three seconds after its first 256 KiB
  NginxServer server(options);
  TempDir out("gde-crash-out");
  std::string url = server.httpUrl() + "/f.bin";
  std::vector<std::string> args{
      fetch,          url, out.path(), "--threads=12", "--segment=" + std::to_string(kSegmentSize), "--quiet",
      "--timeout=300"};
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 rng(4242);
  std::string partial = out / "f.bin.ptvdownload";
  // At most 8 kill rounds; the loop stops early once the finished file f.bin exists.
  for (int round = 0; round < 8 && !fileExists(out / "f.bin"); ++round) {
    size_t before = server.accessLogEntries().size();
    pid_t pid = spawnFetch(args, out / "driver.log");
    ASSERT_GT(pid, 0);
    // Each driver is killed between 400 and 2999 ms after it is spawned.
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + rng() % 2600));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!fileExists(partial + ".ptvd")) continue;  // killed before its metadata file was written
    std::string onDisk = readFile(partial);
    PTVDFileManager meta;
    ASSERT_TRUE(meta.open(partial + ".ptvd"));
    std::set<std::string> complete;
    // i runs from 0 to 48 inclusive, covering the 48 full segments and the 777-byte tail.
    for (uint32_t i = 0; i <= kSize / kSegmentSize; ++i) {
      // Segment 48 gets kSize % kSegmentSize = 777; every other segment gets 1 MiB.
      uint32_t length = i < kSize / kSegmentSize ? kSegmentSize : static_cast<uint32_t>(kSize % kSegmentSize);
      uint32_t count = 0;
      ASSERT_TRUE(meta.readSegmentBytes(i, &count));
      ASSERT_LE(count, length) << "segment " << i;
      size_t at = size_t{i} * kSegmentSize;
      // The bytes the metadata counts for a segment must already be on disk and equal the source:
      // a count may lag the file, but never run ahead of it.
      ASSERT_TRUE(sameBytes(onDisk.substr(at, count), source.substr(at, count)))
          << "round " << round << " segment " << i;
      // Only fully counted segments are kept, as an inclusive HTTP range; segment 2 becomes
      // "bytes=2097152-3145727".
      if (count == length)
        complete.insert("bytes=" + std::to_string(at) + "-" + std::to_string(at + length - 1));
    }
    meta.close();
    // The next run fetches none of the complete segments again.
    before = server.accessLogEntries().size();
    pid = spawnFetch(args, out / "driver.log");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(1000ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Waits up to one second for log lines that follow `before`, so the requests of the one-second
    // run are all seen.
    server.waitForAccessLogEntries(before, 1s);
    auto entries = server.accessLogEntries();
    for (size_t i = before; i < entries.size(); ++i) {
      // No request of the restarted run may ask again for a segment the metadata had already
      // recorded as complete.
      EXPECT_EQ(complete.count(entries[i].range), 0u)
          << "round " << round << " refetched " << entries[i].range;
    }
  }
  // If eight rounds did not finish the download, one last run is left to complete, and it must
  // exit with status 0.
  if (!fileExists(out / "f.bin")) {
    pid_t pid = spawnFetch(args, out / "driver.log");
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(out / "driver.log");
  }
  // Whichever run finished it, the final file must equal the source byte for byte.
  EXPECT_TRUE(sameBytes(readFile(out / "f.bin"), source));
}

}  // namespace
}  // namespace gde::testing
