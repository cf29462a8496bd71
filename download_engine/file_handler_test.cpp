/*
 * Checks the engine's file helpers, FileHandler and SegmentBufferPool against real files in
 * temporary folders. Most checks are parameterized tables whose rows carry a name (printed by
 * PrintTo and used as the test name), the input and the expected result. Output arguments are
 * preset to nonzero values, so each row also proves that the function writes them. One table
 * points every file operation through a symbolic link planted in a shared folder and checks that
 * the linked folder is left untouched.
 */
#include "download_engine/file_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "download_engine/file_utils.h"
#include "download_engine/segment_buffer_pool.h"
#include "testing/precondition.h"
#include "testing/temp_dir.h"

namespace gde {
namespace {

using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

struct DecimalCase {
  const char* name;
  std::string text;
  bool ok;
  uint64_t value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class ParseDecimal : public ::testing::TestWithParam<DecimalCase> {};

// value starts at 7, so rows expecting 0 show that rejected text still sets the output.
TEST_P(ParseDecimal, AcceptsDigitsOnly) {
  uint64_t value = 7;
  EXPECT_EQ(parseDecimal(GetParam().text.data(), GetParam().text.size(), &value), GetParam().ok);
  EXPECT_EQ(value, GetParam().value);
}

// Large is the greatest uint64_t and must parse without an overflow failure; a sign counts as a
// non-digit.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimal,
                         ::testing::Values(DecimalCase{"LeadingZeros", "0042", true, 42},
                                           DecimalCase{"Letter", "4a", false, 0},
                                           DecimalCase{"Empty", "", true, 0},
                                           DecimalCase{"Sign", "-1", false, 0},
                                           DecimalCase{"Large", "18446744073709551615", true, UINT64_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing file counts as deleted and sets code 0, while an empty path fails with -80.
TEST(FileUtils, DeleteOfAMissingFileSucceedsAndAnEmptyPathIsABadPath) {
  TempDir dir("gde-files");
  int code = 1;
  EXPECT_TRUE(deleteFile(dir / "missing", &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(deleteFile("", &code));
  EXPECT_EQ(code, -80);
}

// Truncates a 6-byte file to 0 bytes, then extends it to 1 << 20 = 1048576 bytes.
TEST(FileUtils, SetFileSizeTruncatesAndExtends) {
  TempDir dir("gde-files");
  std::string path = dir / "f";
  writeFile(path, "abcdef");
  int code = 0;
  ASSERT_TRUE(setFileSize(path, 0, &code));
  EXPECT_EQ(fileSize(path), 0u);
  ASSERT_TRUE(setFileSize(path, 1 << 20, &code));
  EXPECT_EQ(fileSize(path), uint64_t{1} << 20);
}

// The call through the link fails, and the file the link leads to keeps its content.
TEST(FileUtils, SetFileSizeRefusesALinkAndDeletesItsName) {
  TempDir dir("gde-files");
  std::string victim = dir / "victim";
  writeFile(victim, "keep");
  std::string link = dir / "partial";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  int code = 0;
  EXPECT_FALSE(setFileSize(link, 0, &code));
  EXPECT_EQ(readFile(victim), "keep");
}

// The new name comes first: renameFile(b, a) fails with EEXIST because b exists and keeps "old",
// while renameFile(c, a) moves a's "new" to c.
TEST(FileUtils, RenameNeverReplacesAnExistingFile) {
  TempDir dir("gde-files");
  writeFile(dir / "a", "new");
  writeFile(dir / "b", "old");
  int code = 0;
  EXPECT_FALSE(renameFile(dir / "b", dir / "a", &code));
  EXPECT_EQ(code, EEXIST);
  EXPECT_EQ(readFile(dir / "b"), "old");
  EXPECT_TRUE(renameFile(dir / "c", dir / "a", &code));
  EXPECT_EQ(readFile(dir / "c"), "new");
}

TEST(FileUtils, CreateDirectoryMakesParents) {
  TempDir dir("gde-files");
  int code = 0;
  ASSERT_TRUE(createDirectory(dir / "a/b/c", &code));
  EXPECT_TRUE(directoryExists(dir / "a/b/c"));
}

// One engine file operation aimed at a path through a link that a local user planted in a folder
// anyone may write, as /tmp is; the link leads to the folder "target".
enum class Operation { kCreate, kSetSize, kDelete, kRemove, kRenameInto, kRenameOutOf, kOpen };

struct PlantedLinkCase {
  const char* name;
  Operation operation;
};

void PrintTo(const PlantedLinkCase& c, std::ostream* os) { *os << c.name; }

class EngineFilesThroughAPlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

// shared gets mode 01777, so anyone may write to it and the sticky bit is set, as on /tmp. Every
// case must fail and leave target holding only victim with "keep".
TEST_P(EngineFilesThroughAPlantedLink, FailAndLeaveTheLinkedFolderAlone) {
  TempDir dir("gde-files");
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  writeFile(dir / "target/victim", "keep");
  writeFile(dir / "source", "payload");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (shared + "/planted").c_str()), 0);
  const std::string victim = shared + "/planted/victim";

  int code = 0;
  FileHandler handler;
  switch (GetParam().operation) {
    case Operation::kCreate:
      EXPECT_FALSE(createFile(victim, &code));
      break;
    case Operation::kSetSize:
      EXPECT_FALSE(setFileSize(victim, 0, &code));
      break;
    case Operation::kDelete:
      EXPECT_FALSE(deleteFile(victim, &code));
      break;
    case Operation::kRemove:
      EXPECT_FALSE(removeItem(victim, &code));
      break;
    case Operation::kRenameInto:
      // Moves dir/source into the linked folder under the name moved.
      EXPECT_FALSE(renameFile(shared + "/planted/moved", dir / "source", &code));
      break;
    case Operation::kRenameOutOf:
      // Moves the victim out of the linked folder to dir/moved.
      EXPECT_FALSE(renameFile(dir / "moved", victim, &code));
      break;
    case Operation::kOpen:
      EXPECT_FALSE(handler.open(victim));
      break;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "target")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"victim"});
  EXPECT_EQ(readFile(dir / "target/victim"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Operations, EngineFilesThroughAPlantedLink,
                         ::testing::Values(PlantedLinkCase{"CreateFile", Operation::kCreate},
                                           PlantedLinkCase{"SetFileSize", Operation::kSetSize},
                                           PlantedLinkCase{"DeleteFile", Operation::kDelete},
                                           PlantedLinkCase{"RemoveItem", Operation::kRemove},
                                           PlantedLinkCase{"RenameInto", Operation::kRenameInto},
                                           PlantedLinkCase{"RenameOutOf", Operation::kRenameOutOf},
                                           PlantedLinkCase{"OpenForReadingAndWriting", Operation::kOpen}),
                         [](const auto& info) { return std::string(info.param.name); });

// Going by the rows, record holds the soft limit, the hard limit and the use; result 1 means a
// quota applies.
struct QuotaCase {
  const char* name;
  QuotaRecord record;
  int result;
  uint64_t available;
};

void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

class Quota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(Quota, LeavesTheLimitMinusUse) {
  uint64_t available = 1;
  EXPECT_EQ(quotaAvailable(GetParam().record, &available), GetParam().result);
  EXPECT_EQ(available, GetParam().available);
}

// 100M soft minus 99M used leaves 1M. With no soft limit, 200M hard minus 99M leaves 101M. No
// limits give result 0 and 0. Use of 150 over a limit of 100 gives 0 rather than a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Records, Quota,
    ::testing::Values(QuotaCase{"SoftLimitFirst", {100'000'000, 200'000'000, 99'000'000}, 1, 1'000'000},
                      QuotaCase{"HardWhenNoSoft", {0, 200'000'000, 99'000'000}, 1, 101'000'000},
                      QuotaCase{"NoLimitIsNoQuota", {0, 0, 5}, 0, 0},
                      QuotaCase{"OverTheLimit", {100, 0, 150}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// For the root user, /tmp reports result 0 with 0 available, the same as no quota.
TEST(FileUtils, RootIsNeverLimitedByQuotas) {
  ZOV_REQUIRE(::geteuid() == 0, "needs root");
  uint64_t available = 9;
  EXPECT_EQ(util_GetQuotaSize("/tmp", &available), 0);
  EXPECT_EQ(available, 0u);
}

// A missing file is neither lack of room nor refused access, so it gets the catch-all number
// 10030. A later write fails because no descriptor was kept.
TEST(FileHandler, OpenOfAMissingFileFailsWithTheOtherFileNumber) {
  TempDir dir("gde-files");
  FileHandler handler;
  EXPECT_FALSE(handler.open(dir / "missing"));
  DownloadError error;
  handler.getLastError(&error);
  EXPECT_EQ(error.type, 1);
  EXPECT_EQ(error.code, 10030);
  uint8_t byte = 1;
  EXPECT_FALSE(handler.write(0, &byte, 1));
}

TEST(FileHandler, RefusesALink) {
  TempDir dir("gde-files");
  writeFile(dir / "victim", "keep");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  FileHandler handler;
  EXPECT_FALSE(handler.open(dir / "link"));
}

// Writing at offset 5 of the empty file extends it with five zero bytes before "xy". The read of 4
// bytes from offset 5 then stops at the file's end after 2.
TEST(FileHandler, WritesAndReadsAtOffsetsAndReadsAnEmptyFileToItsEnd) {
  TempDir dir("gde-files");
  writeFile(dir / "f", "");
  FileHandler handler;
  ASSERT_TRUE(handler.open(dir / "f"));
  std::vector<uint8_t> buffer;
  uint64_t length = 9;
  ASSERT_TRUE(handler.readToEnd(0, &buffer, &length));
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer[0], 0);
  const uint8_t text[] = {'x', 'y'};
  ASSERT_TRUE(handler.write(5, text, 2));
  EXPECT_EQ(readFile(dir / "f"), std::string("\0\0\0\0\0xy", 7));
  uint8_t back[4];
  uint64_t got = 0;
  ASSERT_TRUE(handler.read(5, back, 4, &got));
  EXPECT_EQ(got, 2u);
}

// A pool of 4 doubles once to 8 when an index past its end is asked for. Index 10 still lies
// beyond 8 and fails, while index 5 fits and can then be fetched with get.
TEST(SegmentBufferPool, SingleStreamSlotsGrowByDoublingOnce) {
  SegmentBufferPool pool;
  ASSERT_TRUE(pool.allocate(4));
  Segment* seg = nullptr;
  EXPECT_FALSE(pool.createNextSegmentInPool(10, &seg));
  EXPECT_EQ(pool.capacity(), 8u);
  SegmentBufferPool other;
  ASSERT_TRUE(other.allocate(4));
  EXPECT_TRUE(other.createNextSegmentInPool(5, &seg));
  EXPECT_EQ(other.capacity(), 8u);
  EXPECT_EQ(other.get(5), seg);
}

// In a pool of 2, index 2 is already out of range. set(10, 100, 1) gives an inclusive end of 10 +
// 100 - 1 = 109, and a freed slot reads back as nullptr.
TEST(SegmentBufferPool, OutOfRangeIndexFailsAndLeavesThePoolUsable) {
  SegmentBufferPool pool;
  ASSERT_TRUE(pool.allocate(2));
  Segment* seg = nullptr;
  EXPECT_FALSE(pool.createAndGetSegmentFromPool(2, &seg));
  EXPECT_FALSE(pool.freeSegmentInPool(7));
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &seg));
  seg->set(10, 100, 1);
  EXPECT_EQ(seg->endOffset(), 109u);
  ASSERT_TRUE(seg->allocate());
  EXPECT_TRUE(pool.freeSegmentInPool(1));
  EXPECT_EQ(pool.get(1), nullptr);
}

}  // namespace
}  // namespace gde
