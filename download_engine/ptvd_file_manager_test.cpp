/*
 * Checks the metadata layout against a stored golden file and by explicit offsets, reads keys back
 * through a reopened manager, feeds hand-made foreign files and key texts to the readers, and
 * covers calls before open and creation over a symbolic link. The golden file is looked up under
 * ZOV_SOURCE_DIR, else the working directory.
 */
#include "download_engine/ptvd_file_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

#include "download_engine/file_utils.h"
#include "testing/temp_dir.h"

namespace gde {
namespace {

using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

std::string sourceDir() {
  const char* dir = std::getenv("ZOV_SOURCE_DIR");
  return dir ? dir : ".";
}

// The ETag keeps its quotes and SERVER_PATH holds ':' and '/', so values with punctuation must
// round-trip unchanged.
std::map<std::string, std::string> sampleKeys() {
  return {{"DOWNLOAD_START_ADDRESS", "0"}, {"ETAG", "\"5f0c-abc\""},
          {"FILE_SIZE", "5242880"},        {"NO_Of_BYTES_TO_DOWNLOAD", "5242880"},
          {"SEGMENT_SIZE", "2097152"},     {"SERVER_PATH", "https://127.0.0.1:8443/pkg/file.bin"}};
}

class PtvdFile : public ::testing::Test {
 protected:
  TempDir dir{"gde-ptvd"};
  std::string path = dir / "file.bin.ptvdownload.ptvd";
  PTVDFileManager manager;
};

TEST_F(PtvdFile, FiveMiBInTwoMiBSegmentsMatchesTheGoldenBytes) {
  ASSERT_TRUE(manager.createMetaFile(path));
  ASSERT_TRUE(manager.writeHeader());
  // 5242880 / 2097152 truncates to 2, putting the key block at 18 + 21*3 = 81, after slots 0 to 2
  // written below.
  ASSERT_TRUE(manager.writePTVDMetaInfoString(sampleKeys(), 5242880 / 2097152));
  ASSERT_TRUE(manager.writeSegmentBytes(0, 2097152));
  ASSERT_TRUE(manager.writeSegmentBytes(1, 123));
  ASSERT_TRUE(manager.writeSegmentBytes(2, 1048576));
  manager.close();
  std::string golden = readFile(sourceDir() + "/download_engine/testdata/five_mib_two_mib.ptvd");
  // Fails early and plainly when the golden file cannot be found, instead of only as a content
  // mismatch.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(readFile(path), golden);
}

TEST_F(PtvdFile, SlotsSitAt18Plus21TimesIndexAndTheKeyBlockAfterSlotN) {
  ASSERT_TRUE(manager.createMetaFile(path));
  ASSERT_TRUE(manager.writeHeader());
  ASSERT_TRUE(manager.writePTVDMetaInfoString({}, 2));
  ASSERT_TRUE(manager.writeSegmentBytes(0, 123));
  std::string bytes = readFile(path);
  EXPECT_EQ(bytes.substr(0, 18), "Tavix_Download_001");
  // 123 right-aligned in 20 columns, then the newline that overwrote the header's own.
  EXPECT_EQ(bytes.substr(18, 21), std::string(17, ' ') + "123\n");
  // Offsets 39 to 80 were skipped, so the file's gap reads back as zeros.
  EXPECT_EQ(bytes.substr(39, 42), std::string(42, '\0'));  // slots 1 and 2 never written
  EXPECT_EQ(bytes.substr(81), "<headers></headers>");
  uint32_t count = 99;
  ASSERT_TRUE(manager.readSegmentBytes(2, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(manager.readSegmentBytes(0, &count));
  EXPECT_EQ(count, 123u);
}

TEST_F(PtvdFile, ReadsBackItsKeysAfterReopening) {
  ASSERT_TRUE(manager.createMetaFile(path));
  ASSERT_TRUE(manager.writeHeader());
  ASSERT_TRUE(manager.writePTVDMetaInfoString(sampleKeys(), 2));
  manager.close();
  // A fresh manager proves the header and keys come from the file, not from memory.
  PTVDFileManager again;
  ASSERT_TRUE(again.open(path));
  EXPECT_TRUE(again.validateHeader());
  std::map<std::string, std::string> keys;
  ASSERT_TRUE(again.readMetaInfo(&keys));
  EXPECT_EQ(keys, sampleKeys());
}

struct ForeignCase {
  const char* name;
  std::string content;
  bool headerValid;
  bool metaReadable;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsRefused) {
  TempDir dir("gde-ptvd");
  std::string path = dir / "x.ptvd";
  writeFile(path, GetParam().content, 0600);
  PTVDFileManager manager;
  ASSERT_TRUE(manager.open(path));
  EXPECT_EQ(manager.validateHeader(), GetParam().headerValid);
  std::map<std::string, std::string> keys;
  EXPECT_EQ(manager.readMetaInfo(&keys), GetParam().metaReadable);
}

// OtherVersion fails the header yet parses, because readMetaInfo never checks the magic; Truncated
// and Text yield a first word unequal to it; NoClosingTag and TagsReversed pass the header, but
// their key block is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFile,
    ::testing::Values(ForeignCase{"OtherVersion", "Tavix_Download_002\n<headers></headers>", false, true},
                      ForeignCase{"Empty", "", false, false},
                      ForeignCase{"Truncated", "Tavix_Down", false, false},
                      ForeignCase{"NoClosingTag", "Tavix_Download_001\n<headers>@START@A{|}1@END@", true,
                                  false},
                      ForeignCase{"TagsReversed", "Tavix_Download_001\n</headers><headers>", true, false},
                      ForeignCase{"Text", "hello world", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  std::string text;
  std::map<std::string, std::string> keys;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class KeyBlock : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyBlock, ParsesAsStored) {
  std::map<std::string, std::string> keys;
  ASSERT_TRUE(PTVDFileManager::parseMetaInfo(GetParam().text, &keys));
  EXPECT_EQ(keys, GetParam().keys);
}

// Each text pins one parse rule: blanks and quotes kept inside values, the last duplicate wins,
// only the first '{|}' separates, and an incomplete final entry is dropped while the call
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyBlock,
    ::testing::Values(
        ParseCase{"Empty", "<headers></headers>", {}},
        ParseCase{"QuotesAndBlanksKept",
                  "<headers>@START@ETAG{|} \"a b\" @END@</headers>",
                  {{"ETAG", " \"a b\" "}}},
        ParseCase{"LastValueWins", "<headers>@START@K{|}1@END@@START@K{|}2@END@</headers>", {{"K", "2"}}},
        ParseCase{"IncompleteLastEntryEndsTheParse",
                  "<headers>@START@K{|}1@END@@START@L{|}2</headers>",
                  {{"K", "1"}}},
        ParseCase{"ValueMayHoldSeparator", "<headers>@START@K{|}a{|}b@END@</headers>", {{"K", "a{|}b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call guarded by opened_ fails without a file; readSegmentBytes still clears count, and
// deleteMetaFile succeeds because no path is known.
TEST(PtvdFileManager, CallsBeforeOpenFail) {
  PTVDFileManager manager;
  uint32_t count = 5;
  EXPECT_FALSE(manager.writeSegmentBytes(0, 1));
  EXPECT_FALSE(manager.readSegmentBytes(0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(manager.validateHeader());
  EXPECT_FALSE(manager.writeHeader());
  EXPECT_TRUE(manager.deleteMetaFile());
}

// A symbolic link at the metadata path points to a file that must survive; creation must replace
// the link with a regular 0600 file rather than write through it.
TEST(PtvdFileManager, IsCreatedPrivateAndNeverThroughALink) {
  TempDir dir("gde-ptvd");
  std::string victim = dir / "victim";
  writeFile(victim, "keep", 0644);
  std::string path = dir / "m.ptvd";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  PTVDFileManager manager;
  ASSERT_TRUE(manager.createMetaFile(path));
  ASSERT_TRUE(manager.writeHeader());
  EXPECT_EQ(readFile(victim), "keep");
  struct stat st;
  // lstat examines the path itself, not a link target, so S_ISREG shows the link is gone.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace gde
