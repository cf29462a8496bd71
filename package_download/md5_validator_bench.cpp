// Segment validation on the download engine's threads: MD5Validator::validateSegment of 2 MiB segments,
// against OpenSSL's EVP digest with the algorithm looked up on every call. Run with --benchmark_*
// flags; figures are bytes per second per thread count.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "package_download/md5_validator.h"

namespace {

using tavix::PackageDownloadManager::MD5Validator;

constexpr uint32_t kSegment = 2u << 20;

const std::string& segmentBytes() {
  static const std::string bytes = [] {
    std::string data(kSegment, '\0');
    uint32_t state = 12345;
    for (char& c : data) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    return data;
  }();
  return bytes;
}

// A validator that knows the digest of segment 0, as after loading validation.xml.
const MD5Validator& loadedValidator() {
  static const MD5Validator* validator = [] {
    char path[] = "/tmp/md5-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, segmentBytes().data(), kSegment) != static_cast<ssize_t>(kSegment)) std::abort();
    close(fd);
    auto* made = new MD5Validator();
    std::string xml = std::string(path) + ".xml";
    if (!made->createValidationInfo(path, xml, kSegment)) std::abort();
    unlink(path);
    unlink(xml.c_str());
    return made;
  }();
  return *validator;
}

void BM_ValidateSegment(benchmark::State& state) {
  const auto* data = reinterpret_cast<const uint8_t*>(segmentBytes().data());
  const MD5Validator& validator = loadedValidator();
  for (auto _ : state) {
    if (!validator.validateSegment(data, kSegment, 0)) state.SkipWithError("segment did not validate");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegment);
}
BENCHMARK(BM_ValidateSegment)->ThreadRange(1, 8)->UseRealTime();

void BM_EvpDigestLookedUpEachCall(benchmark::State& state) {
  const auto* data = reinterpret_cast<const uint8_t*>(segmentBytes().data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(data, kSegment, digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegment);
}
BENCHMARK(BM_EvpDigestLookedUpEachCall)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
