/*
 * Tests MD5Validator and ValidatorFactory end to end: hex digests of known inputs, the buffer-size
 * rule for hex output, validation files from two writers read back segment by segment, each
 * refusal the loader logs, exact algorithm-name matching, loader edge cases and concurrent
 * validation. Each test works in its own TempDir, and MemoryLogTarget collects logged text so
 * tests can assert on exact messages. Indexes passed to validateSegment start at 0, while the XML
 * numbers segments from 1.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "package_download/md5_validator.h"
#include "package_download/tests/pdm_test_support.h"
#include "package_download/validator_factory.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::MemoryLogTarget;
using zov::testing::TempDir;

// Segment size given to both writers and expected back from the reader: 65536 bytes, so a file of
// 3 * kSegment + 7 bytes splits into four segments, the last of 7 bytes.
constexpr uint32_t kSegment = 0x10000;

// Views the string's bytes without copying; the pointer is valid only while the string lives
// unchanged.
const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

struct DigestCase {
  const char* name;
  std::string input;
  const char* hex;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DigestCase& value, std::ostream* out) { *out << value.name; }

class Md5HexTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5HexTest, MatchesPublishedVector) {
  MD5Validator validator;
  // Seeded with text so that the empty-input case shows the call really writes its digest rather
  // than leaving the string as it was.
  std::string hex = "unchanged";
  ASSERT_TRUE(
      validator.digestToHex(bytesOf(GetParam().input), static_cast<uint32_t>(GetParam().input.size()), hex));
  EXPECT_EQ(hex, GetParam().hex);
}

// Each case is named by its name field, so a failure is listed under names such as
// Md5HexTest.MatchesPublishedVector/Abc.
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5HexTest,
                         ::testing::Values(DigestCase{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                                           DigestCase{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                                           DigestCase{"MessageDigest", "message digest",
                                                      "f96b697d7cb7938d525a2f31aaf161d0"},
                                           DigestCase{"Alphabet", "abcdefghijklmnopqrstuvwxyz",
                                                      "c3fcd3d76192e4007dfb496cca67e13b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three bytes need six hex characters plus the terminator, which is exactly the seven bytes given.
TEST(BytesToHexTest, BufferOfTwiceTheCountPlusOneIsEnough) {
  MD5Validator validator;
  const uint8_t bytes[] = {0x00, 0xab, 0xff};
  char buffer[7];
  ASSERT_TRUE(validator.bytesToHex(bytes, 3, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "00abff");
}

// Six bytes leave no room for the terminator; the buffer still reading "xxxxxx" shows that nothing
// was partly written before the refusal.
TEST(BytesToHexTest, BufferOneByteShortFailsWithoutWriting) {
  MD5Validator validator;
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_FALSE(validator.bytesToHex(bytes, 3, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxx");
}

// Which writer made the validation file the reader is given.
enum class Writer { kIndependentPython, kOwnWriter };

struct RoundTripCase {
  const char* name;
  size_t size;
  Writer writer;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RoundTripCase& value, std::ostream* out) { *out << value.name; }

class ValidationRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Every segment of the file validates, the total equals the file's size, and one flipped byte fails
// its own segment only.
TEST_P(ValidationRoundTripTest, EverySegmentValidatesAndAFlippedByteFailsOnlyItsSegment) {
  TempDir dir;
  const std::string data = zov::testing::pseudoRandomBytes(GetParam().size, 3);
  zov::testing::writeFile(dir / "asset.bin", data);
  std::string validationPath;
  // Both branches produce a validation file for the same data, so the one reader is checked
  // against files it did not write and against its own writer's output.
  if (GetParam().writer == Writer::kIndependentPython) {
    zov::testing::TestPackageOptions options;
    options.type = "BINARY";
    options.source = dir / "asset.bin";
    options.segmentSize = kSegment;
    zov::testing::buildTestPackage(dir / "package", options);
    validationPath = dir / "package/validation.xml";
  } else {
    MD5Validator writer;
    validationPath = dir / "validation.xml";
    ASSERT_TRUE(writer.createValidationInfo(dir / "asset.bin", validationPath, kSegment));
  }

  ValidatorFactory factory;
  std::unique_ptr<ValidatorBase> validator(factory.createFromValidationXml(validationPath));
  ASSERT_NE(validator, nullptr);
  EXPECT_EQ(validator->getTotalSize(), data.size());
  EXPECT_EQ(validator->getSegmentSize(), kSegment);

  // Round-up division: 3 * 65536 + 7 = 196615 bytes gives (196615 + 65535) / 65536 = 4, while
  // exactly 4 * 65536 bytes also gives 4.
  const size_t segments = (data.size() + kSegment - 1) / kSegment;
  ASSERT_EQ(validator->getSegmentCount(), segments);
  for (size_t i = 0; i < segments; ++i) {
    // Only the last segment is short: for 196615 bytes, segment 3 has 196615 - 3 * 65536 = 7
    // bytes.
    size_t length = std::min<size_t>(kSegment, data.size() - i * kSegment);
    EXPECT_TRUE(validator->validateSegment(bytesOf(data) + i * kSegment, static_cast<uint32_t>(length),
                                           static_cast<uint32_t>(i)))
        << "segment " << i;
  }

  std::string corrupted = data;
  // The middle segment is corrupted, e.g. segment 2 of 4; with a single segment it is segment 0.
  const size_t flipped = segments / 2;
  // Flipping the lowest bit of that segment's first byte changes exactly one byte of the copy.
  corrupted[flipped * kSegment] ^= 0x01;
  for (size_t i = 0; i < segments; ++i) {
    size_t length = std::min<size_t>(kSegment, data.size() - i * kSegment);
    // Only the corrupted segment may fail; each other segment must still pass.
    EXPECT_EQ(validator->validateSegment(bytesOf(corrupted) + i * kSegment, static_cast<uint32_t>(length),
                                         static_cast<uint32_t>(i)),
              i != flipped)
        << "segment " << i;
  }
}

// Sizes sit on the segment boundaries: one byte, one short of, exactly at and one past a segment,
// a partial last segment and an exact multiple.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ValidationRoundTripTest,
    ::testing::Values(RoundTripCase{"OneByte", 1, Writer::kIndependentPython},
                      RoundTripCase{"SegmentMinusOne", kSegment - 1, Writer::kIndependentPython},
                      RoundTripCase{"ExactlyOneSegment", kSegment, Writer::kIndependentPython},
                      RoundTripCase{"SegmentPlusOne", kSegment + 1, Writer::kIndependentPython},
                      RoundTripCase{"ThreeSegmentsAndSeven", 3 * kSegment + 7, Writer::kIndependentPython},
                      RoundTripCase{"ExactMultiple", 4 * kSegment, Writer::kIndependentPython},
                      RoundTripCase{"OwnWriterOneByte", 1, Writer::kOwnWriter},
                      RoundTripCase{"OwnWriterExactlyOneSegment", kSegment, Writer::kOwnWriter},
                      RoundTripCase{"OwnWriterThreeSegmentsAndSeven", 3 * kSegment + 7, Writer::kOwnWriter}),
    [](const auto& info) { return std::string(info.param.name); });

// One malformed validation file together with the log text its refusal must produce.
struct LoadFailureCase {
  const char* name;
  std::string xml;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadFailureCase& value, std::ostream* out) { *out << value.name; }

// An empty argument leaves that element out, so each case can drop one field. The algorithm is
// always TYPE1, so the factory picks MD5 and a failure comes from loading. Elements are written in
// the order segmentSize, segmentCount, lastSegmentSize, not the order of the parameters.
std::string validationXml(const std::string& segmentSize, const std::string& lastSegmentSize,
                          const std::string& segmentCount, const std::string& segments) {
  std::string xml = "<validationInfo>";
  if (!segmentSize.empty()) xml += "<segmentSize>" + segmentSize + "</segmentSize>";
  xml += "<version>1.0</version><algorithm>TYPE1</algorithm>";
  if (!segmentCount.empty()) xml += "<segmentCount>" + segmentCount + "</segmentCount>";
  if (!lastSegmentSize.empty()) xml += "<lastSegmentSize>" + lastSegmentSize + "</lastSegmentSize>";
  xml += segments + "</validationInfo>";
  return xml;
}

// Two numbered segments carrying the same placeholder digest; loading counts segments but never
// checks a digest against data.
const std::string kTwoSegments =
    "<segments><segment segmentNumber=\"1\">0123456789abcdef0123456789abcdef</segment>"
    "<segment segmentNumber=\"2\">0123456789abcdef0123456789abcdef</segment></segments>";

class ValidationLoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(ValidationLoadFailureTest, RefusedWithItsMessage) {
  TempDir dir;
  // Collects messages logged under "ZOV", the name the validators and the factory log under.
  MemoryLogTarget target("ZOV");
  zov::testing::writeFile(dir / "validation.xml", GetParam().xml);
  MD5Validator validator;
  EXPECT_FALSE(validator.loadValidationInfo(dir / "validation.xml"));
  EXPECT_TRUE(target.hasMessage(GetParam().message)) << target.dump();

  ValidatorFactory factory;
  // The same file also makes the factory give null: it finds TYPE1, and then the load fails.
  EXPECT_EQ(factory.createFromValidationXml(dir / "validation.xml"), nullptr);
}

// The 4294967296 case is 2^32, one more than a 32-bit segment size can hold. ExtraSegmentElement
// declares one segment but lists two, NoSegmentsElement declares two and lists none, and NotXml is
// an empty file.
INSTANTIATE_TEST_SUITE_P(
    Files, ValidationLoadFailureTest,
    ::testing::Values(LoadFailureCase{"MissingSegmentSize", validationXml("", "10", "2", kTwoSegments),
                                      "Segment size not specified"},
                      LoadFailureCase{"ZeroSegmentSize", validationXml("0", "10", "2", kTwoSegments),
                                      "Invalid segment size (0) specified"},
                      LoadFailureCase{"NegativeSegmentSize", validationXml("-65536", "10", "2", kTwoSegments),
                                      "Invalid segment size (-65536) specified"},
                      LoadFailureCase{"SegmentSizeBeyond32Bits",
                                      validationXml("4294967296", "10", "2", kTwoSegments),
                                      "Invalid segment size (4294967296) specified"},
                      LoadFailureCase{"TextSegmentSize", validationXml("many", "10", "2", kTwoSegments),
                                      "Invalid segment size (many) specified"},
                      LoadFailureCase{"MissingLastSegmentSize", validationXml("100", "", "2", kTwoSegments),
                                      "Last segment size not specified"},
                      LoadFailureCase{"ZeroLastSegmentSize", validationXml("100", "0", "2", kTwoSegments),
                                      "Invalid Last segment size (0) specified"},
                      LoadFailureCase{"LastLargerThanSegment", validationXml("100", "101", "2", kTwoSegments),
                                      "Last segment size is more than segment size"},
                      LoadFailureCase{"MissingSegmentCount", validationXml("100", "10", "", kTwoSegments),
                                      "Segment count not specified"},
                      LoadFailureCase{"ZeroSegmentCount", validationXml("100", "10", "0", kTwoSegments),
                                      "Segment count is invalid"},
                      LoadFailureCase{"ExtraSegmentElement", validationXml("100", "10", "1", kTwoSegments),
                                      "Segment count mismatch in the validation information"},
                      LoadFailureCase{"NoSegmentsElement", validationXml("100", "10", "2", ""),
                                      "Segment count mismatch in the validation information"},
                      LoadFailureCase{"NotXml", "", "Signature file could not be initialized"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the exact name TYPE1 gives an MD5 validator; the lower-case spelling gives null and logs
// the name it was given.
TEST(ValidatorFactoryTest, AlgorithmNameIsMatchedExactly) {
  MemoryLogTarget target("ZOV");
  ValidatorFactory factory;
  std::unique_ptr<ValidatorBase> md5(factory.createValidator("TYPE1"));
  ASSERT_NE(md5, nullptr);
  EXPECT_EQ(md5->getValidatorType(), VALIDATOR_TYPE_MD5);
  EXPECT_EQ(factory.createValidator("type1"), nullptr);
  EXPECT_TRUE(target.hasMessage("Validator type (type1) is not defined")) << target.dump();
}

// Without an algorithm element the factory stops before any validator is made; a file that does
// not exist fails already at parser setup.
TEST(ValidatorFactoryTest, FileWithoutAlgorithmGivesNothing) {
  TempDir dir;
  zov::testing::writeFile(
      dir / "validation.xml",
      "<validationInfo><segmentSize>100</segmentSize><segmentCount>1</segmentCount>"
      "<lastSegmentSize>10</lastSegmentSize><segments><segment segmentNumber=\"1\">x</segment>"
      "</segments></validationInfo>");
  ValidatorFactory factory;
  EXPECT_EQ(factory.createFromValidationXml(dir / "validation.xml"), nullptr);
  EXPECT_EQ(factory.createFromValidationXml(dir / "missing.xml"), nullptr);
}

// The algorithm is found, but the last segment size 101 exceeds the segment size 100, so the load
// fails and the factory logs its own warning.
TEST(ValidatorFactoryTest, UnloadableFileIsReported) {
  TempDir dir;
  MemoryLogTarget target("ZOV");
  zov::testing::writeFile(dir / "validation.xml", validationXml("100", "101", "2", kTwoSegments));
  ValidatorFactory factory;
  EXPECT_EQ(factory.createFromValidationXml(dir / "validation.xml"), nullptr);
  EXPECT_TRUE(target.hasMessage("Validator could not be initialized")) << target.dump();
}

// Upper-case digests are accepted when loading but never equal the lower-case hex the validator
// computes from the data.
TEST(ValidatorTest, UpperCaseDigestsLoadButNeverValidate) {
  TempDir dir;
  const std::string data = "segment";
  MD5Validator hasher;
  std::string hex;
  ASSERT_TRUE(hasher.digestToHex(bytesOf(data), static_cast<uint32_t>(data.size()), hex));
  std::string upper = hex;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  zov::testing::writeFile(dir / "validation.xml", validationXml("100", "7", "1",
                                                                "<segments><segment segmentNumber=\"1\">" +
                                                                    upper + "</segment></segments>"));
  MD5Validator validator;
  ASSERT_TRUE(validator.loadValidationInfo(dir / "validation.xml"));
  EXPECT_FALSE(validator.validateSegment(bytesOf(data), static_cast<uint32_t>(data.size()), 0));
}

// The declared count 3 matches the three segment elements, so loading passes, but only the element
// numbered 1 is kept. The total is 10 bytes, i.e. (1 - 1) * 100 + 10 for one kept segment, which
// follows the same rule as the round trip, where 4 segments of 65536 with a last one of 7 give 3 *
// 65536 + 7.
TEST(ValidatorTest, SegmentsWithoutUsableNumberAreSkipped) {
  TempDir dir;
  zov::testing::writeFile(
      dir / "validation.xml",
      validationXml("100", "10", "3",
                    "<segments><segment segmentNumber=\"1\">a</segment><segment>b</segment>"
                    "<segment segmentNumber=\"0\">c</segment></segments>"));
  MD5Validator validator;
  ASSERT_TRUE(validator.loadValidationInfo(dir / "validation.xml"));
  EXPECT_EQ(validator.getSegmentCount(), 1u);
  EXPECT_EQ(validator.getTotalSize(), 10u);
}

TEST(ValidatorTest, NoUsableNumberGivesATotalNoAssetHas) {
  TempDir dir;
  zov::testing::writeFile(dir / "validation.xml",
                          validationXml("100", "10", "1", "<segments><segment>b</segment></segments>"));
  MD5Validator validator;
  ASSERT_TRUE(validator.loadValidationInfo(dir / "validation.xml"));
  EXPECT_EQ(validator.getTotalSize(), 4294967295ull * 100 + 10);
}

// The self-closing element leaves segment 1 with an empty digest, so index 0 fails; index 1 names
// a segment the file does not have and fails too.
TEST(ValidatorTest, MissingOrEmptyDigestFailsValidation) {
  TempDir dir;
  zov::testing::writeFile(
      dir / "validation.xml",
      validationXml("100", "10", "1", "<segments><segment segmentNumber=\"1\"/></segments>"));
  MD5Validator validator;
  ASSERT_TRUE(validator.loadValidationInfo(dir / "validation.xml"));
  const std::string data(10, 'x');
  EXPECT_FALSE(validator.validateSegment(bytesOf(data), 10, 0));
  EXPECT_FALSE(validator.validateSegment(bytesOf(data), 10, 1));
}

// The first file has 5 segments and the second only 2 (65537 bytes), so a reader that saw
// leftovers from the earlier call would count more than 2.
TEST(ValidatorTest, NewValidationFileHoldsNoDigestsOfAnEarlierOne) {
  TempDir dir;
  zov::testing::writeFile(dir / "big.bin", zov::testing::pseudoRandomBytes(5 * kSegment, 1));
  zov::testing::writeFile(dir / "small.bin", zov::testing::pseudoRandomBytes(kSegment + 1, 2));
  MD5Validator validator;
  ASSERT_TRUE(validator.createValidationInfo(dir / "big.bin", dir / "big.xml", kSegment));
  ASSERT_TRUE(validator.createValidationInfo(dir / "small.bin", dir / "small.xml", kSegment));
  MD5Validator reader;
  ASSERT_TRUE(reader.loadValidationInfo(dir / "small.xml"));
  EXPECT_EQ(reader.getSegmentCount(), 2u);
  EXPECT_EQ(reader.getTotalSize(), kSegment + 1);
}

// For an empty file the writer succeeds, but it writes a last segment size of 0, which the reader
// refuses with its usual message.
TEST(ValidatorTest, EmptyDataFileWritesAFileTheReaderRefuses) {
  TempDir dir;
  MemoryLogTarget target("ZOV");
  zov::testing::writeFile(dir / "empty.bin", "");
  MD5Validator writer;
  ASSERT_TRUE(writer.createValidationInfo(dir / "empty.bin", dir / "validation.xml", kSegment));
  MD5Validator reader;
  EXPECT_FALSE(reader.loadValidationInfo(dir / "validation.xml"));
  EXPECT_TRUE(target.hasMessage("Invalid Last segment size (0) specified")) << target.dump();
}

// The logged message carries the full path of the data file that could not be opened.
TEST(ValidatorTest, MissingDataFileIsReported) {
  TempDir dir;
  MemoryLogTarget target("ZOV");
  MD5Validator writer;
  EXPECT_FALSE(writer.createValidationInfo(dir / "missing.bin", dir / "validation.xml", kSegment));
  EXPECT_TRUE(target.hasMessage("Data file could not be opened at path " + (dir / "missing.bin")))
      << target.dump();
}

// The download engine validates segments on its worker threads at the same time.
TEST(ValidatorTest, SegmentsValidateConcurrently) {
  TempDir dir;
  const std::string data = zov::testing::pseudoRandomBytes(8 * kSegment, 5);
  zov::testing::writeFile(dir / "asset.bin", data);
  MD5Validator writer;
  ASSERT_TRUE(writer.createValidationInfo(dir / "asset.bin", dir / "validation.xml", kSegment));
  ValidatorFactory factory;
  std::unique_ptr<ValidatorBase> validator(factory.createFromValidationXml(dir / "validation.xml"));
  ASSERT_NE(validator, nullptr);

  std::vector<std::thread> threads;
  // Each thread counts into its own element, so no counter is shared and no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Captures by reference except t, which is copied because the loop variable changes under the
    // running threads.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < 8; ++i) {
          // Rotates the starting point so the threads hit different segments at once: thread 3
          // checks 3, 4, ..., 7, 0, 1, 2.
          uint32_t segment = (i + static_cast<uint32_t>(t)) % 8;
          if (!validator->validateSegment(bytesOf(data) + segment * kSegment, kSegment, segment))
            ++failures[t];
        }
      }
    });
  }
  // All threads are joined before failures is read, so every count is final.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
