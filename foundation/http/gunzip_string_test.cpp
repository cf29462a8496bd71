/*
 * Checks gunzipString against streams built here with zlib's own deflate: whole, empty, truncated,
 * corrupted, non-gzip and zlib-wrapped inputs, then size limits near a boundary and far beyond it.
 * Each GunzipCase holds functions that build its input and expected output only when its test
 * runs, and each test is named after its case. The output string starts non-empty, so every case
 * also checks that the result replaces it, or that a failure empties it.
 */
#include "foundation/http/gunzip_string.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace qubo {
namespace {

// A gzip stream of `plain`, made with zlib's deflate (the code under test only inflates).
std::string gzip(const std::string& plain) {
  // Zeroed so that zlib uses its default allocators.
  z_stream stream{};
  // Window bits 31 (15 plus 16) ask for a gzip header and trailer rather than a zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus a margin lets one Z_FINISH call write the whole stream.
  std::string out(deflateBound(&stream, plain.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out trims the buffer to what deflate actually wrote.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Each line is 29 bytes plus the digits of i, so the 2000 lines come to 64890 bytes of repetitive
// text that compresses well.
std::string sampleText() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<event id=\"" + std::to_string(i) + "\">payload</event>\n";
  return text;
}

// Function pointers let each case build its data only when it runs; expected is nullptr for
// failing cases and is never called for them.
struct GunzipCase {
  const char* name;
  std::string (*input)();
  bool ok;
  std::string (*expected)();  // the output when ok
};

// Lets gtest print the case name instead of the struct's bytes.
void PrintTo(const GunzipCase& c, std::ostream* out) { *out << c.name; }

class GunzipStringTest : public ::testing::TestWithParam<GunzipCase> {};

TEST_P(GunzipStringTest, DecodesOnlyWholeStreams) {
  // Non-empty on purpose, so a failure must clear it and a success must replace it.
  std::string plain = "left over from an earlier call";
  EXPECT_EQ(gunzipString(GetParam().input(), plain), GetParam().ok);
  // expected() runs only when ok, so the nullptr entries are never called.
  EXPECT_EQ(plain, GetParam().ok ? GetParam().expected() : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, GunzipStringTest,
    ::testing::Values(GunzipCase{"EmptyInputIsEmptyOutput", [] { return std::string(); }, true,
                                 [] { return std::string(); }},
                      GunzipCase{"WholeStream", [] { return gzip(sampleText()); }, true, sampleText},
                      GunzipCase{"EmptyContent", [] { return gzip(""); }, true, [] { return std::string(); }},
                      GunzipCase{"BytesAfterTheStreamAreIgnored",
                                 [] { return gzip(sampleText()) + "trailing junk"; }, true, sampleText},
                      GunzipCase{"TrailerCutOff",
                                 [] {
                                   std::string data = gzip(sampleText());
                                   // A gzip trailer is the CRC-32 followed by the 4-byte length;
                                   // dropping the last 4 bytes leaves the data whole but the
                                   // trailer short.
                                   return data.substr(0, data.size() - 4);
                                 },
                                 false, nullptr},
                      GunzipCase{"CutInTheMiddle",
                                 [] {
                                   std::string data = gzip(sampleText());
                                   return data.substr(0, data.size() / 2);
                                 },
                                 false, nullptr},
                      GunzipCase{"WrongChecksum",
                                 [] {
                                   std::string data = gzip(sampleText());
                                   // data.size() - 8 is the first byte of the CRC-32, so one
                                   // flipped bit breaks only the checksum.
                                   data[data.size() - 8] ^= 0x01;
                                   return data;
                                 },
                                 false, nullptr},
                      GunzipCase{"NotGzipAtAll", [] { return std::string("<event>plain text</event>"); },
                                 false, nullptr},
                      GunzipCase{"ZlibInsteadOfGzip",
                                 [] {
                                   std::string plain = sampleText();
                                   // compress writes a zlib wrapper, not a gzip header, and window
                                   // bits 31 reject it; compress also shrinks size to the bytes it
                                   // wrote.
                                   uLongf size = compressBound(plain.size());
                                   std::string out(size, '\0');
                                   compress(reinterpret_cast<Bytef*>(out.data()), &size,
                                            reinterpret_cast<const Bytef*>(plain.data()), plain.size());
                                   out.resize(size);
                                   return out;
                                 },
                                 false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  size_t plainSize;
  size_t maxSize;
  bool ok;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class GunzipLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GunzipLimitTest, RefusesToInflateBeyondTheLimit) {
  // A run of one letter compresses to a tiny stream, so the limit applies to the inflated size.
  const std::string plain(GetParam().plainSize, 'z');
  std::string out;
  EXPECT_EQ(gunzipString(gzip(plain), out, GetParam().maxSize), GetParam().ok);
  EXPECT_EQ(out.size(), GetParam().ok ? plain.size() : 0u);
}

// The limit is inclusive: 100000 bytes pass at a limit of 100000 and 100001 fail; the last case
// inflates to 10485760 bytes against a limit of 1048576.
INSTANTIATE_TEST_SUITE_P(Sizes, GunzipLimitTest,
                         ::testing::Values(LimitCase{"BelowTheLimit", 99999, 100000, true},
                                           LimitCase{"ExactlyTheLimit", 100000, 100000, true},
                                           LimitCase{"OneByteOver", 100001, 100000, false},
                                           // ~10 KiB of input that would become 10 MiB
                                           LimitCase{"BombFarOverTheLimit", (10u << 20), (1u << 20), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
