/*
 * Drives the binary readers through the public Dictionary and the test writer. Two hand-made files
 * check the writer byte for byte. Written files then cover value encodings, byte orders, later
 * version-2 segments and text lines, unknown versions, damaged fields and every truncation. Each
 * test reads whole files into a fresh Dictionary with readInto and looks keys up through `found`.
 */
#include <gtest/gtest.h>

#include <string>

#include "localisation/dictionary.h"
#include "localisation/tests/binary_dictionary_writer.h"
#include "localisation/tests/dictionary_fixtures.h"

namespace vornik {
namespace {

using namespace vornik::testing;

// Spaces are skipped so tables can be grouped; every other pair of characters is one hex byte, and
// a lone last character is dropped.
std::string hex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Its 21 characters match kMagicSize, the length readBinary reads before the version bytes.
const std::string kMagic = "ZString Binary Format";

// Written by hand from the format's tables: one group in bucket 274 (0x0112, the hash of "/ZOV/A").
const std::string kV10ByHand = kMagic + hex("01 00 00  02 00  12 01 00 00 00 00  00 00 10 00 00 00") +
                               hex("06 00 00 00") + "/ZOV/A" + hex("02 00 00 00 78 00");
// Version 2.1, big-endian, one keyed entry "/ZOV/A" = "OK".
const std::string kV21BigEndianByHand =
    kMagic + hex("02 01 00 01  00 00 00 02") + "hi" +
    hex("00 00 00 00  59  00 00 00 01  00 00 00 01  00 00 00 01  00 00 00 06  00 00 00 04") +
    hex("00 00 00 00  00 06  00 00 00 00  00 04") + "/ZOV/A" +
    hex("00 4F 00 4B  01 12  00 00 00 01  00 00 00 00  00 00 00 00");

// The text after '=' is what a miss returns, so "<missing>" marks an absent key and stays distinct
// from a stored empty value such as /ZOV/Empty.
std::u16string found(const Dictionary& dictionary, const std::string& key) { return lookUp(dictionary, key + "=<missing>"); }

// The entry written as "/ZOV/A" is found under "$$$/ZOV/A", and a 1.0 file leaves storage mode 0.
TEST(BinaryDictionaryTest, HandWrittenVersion10) {
  Dictionary dictionary;
  readInto(dictionary, kV10ByHand);
  EXPECT_EQ(found(dictionary, "$$$/ZOV/A"), u"x");
  EXPECT_EQ(dictionary.storageMode(), 0);
}

TEST(BinaryDictionaryTest, HandWrittenBigEndianVersion21) {
  Dictionary dictionary;
  readInto(dictionary, kV21BigEndianByHand);
  EXPECT_EQ(dictionary.storageMode(), 2);
  EXPECT_EQ(dictionary.headerText(), "hi");
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"OK");
  EXPECT_EQ(found(dictionary, "/ZOV/B"), u"<missing>");
}

// Ties the writer to the hand-made bytes, so the files generated in later tests have the layout
// the reader was checked against.
TEST(BinaryDictionaryTest, WriterMatchesTheHandWrittenFiles) {
  EXPECT_EQ(writeV10({{274, {{"/ZOV/A", host16(u"x")}}}}), kV10ByHand);
  V2Segment segment;
  segment.entries = {{"/ZOV/A", u"OK"}};
  segment.headerText = "hi";
  segment.bigEndian = true;
  EXPECT_EQ(writeV2(segment), kV21BigEndianByHand);
}

// groupByHash yields one group per key here, each in the bucket its key hashes to; the appended
// group in bucket 7 is read, but a lookup of its key does not find it.
TEST(BinaryDictionaryTest, Version10GroupsGoToTheBucketsTheFileNames) {
  std::vector<RawEntry> entries = {{"/ZOV/Title", host16(u"Installer")},
                                   {"/ZOV/CancelButton", host16(u"&Abbrechen")},
                                   {"/ZOV/InstallPackage", host16(u"\u65E5\u672C")}};
  std::vector<BucketGroup> groups = groupByHash(entries);
  ASSERT_EQ(groups.size(), 3u);
  groups.push_back({7, {{"/ZOV/Misplaced", host16(u"lost")}}});  // not the key's bucket
  Dictionary dictionary;
  readInto(dictionary, writeV10(groups));
  EXPECT_EQ(found(dictionary, "/ZOV/Title"), u"Installer");
  EXPECT_EQ(found(dictionary, "/ZOV/CancelButton"), u"&Abbrechen");
  EXPECT_EQ(found(dictionary, "/ZOV/InstallPackage"), u"\u65E5\u672C");
  EXPECT_EQ(found(dictionary, "/ZOV/Misplaced"), u"<missing>");
}

// Version 1.x values are kept as read, so "#{tab}" and backslash-n stay literal, whereas text
// lines later in this file turn "#{tab}" into a tab.
TEST(BinaryDictionaryTest, BinaryValuesAreNotEscapeExpanded) {
  Dictionary dictionary;
  readInto(dictionary, writeV10(groupByHash({{"/ZOV/A", host16(u"a#{tab}\\n")}})));
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"a#{tab}\\n");
}

struct V15Case {
  const char* name;
  int8_t encoding;
  std::string value;
  std::u16string expected;
};

class Version15Test : public ::testing::TestWithParam<V15Case> {};

TEST_P(Version15Test, ReadsTheValue) {
  Dictionary dictionary;
  // Both entries are written with the case's encoding byte; only /ZOV/A's value is checked, and
  // 1.5 files leave mode 0.
  readInto(dictionary, writeV15(groupByHash({{"/ZOV/A", GetParam().value}, {"/ZOV/B", std::string("\0b", 2)}}), GetParam().encoding));
  EXPECT_EQ(found(dictionary, "/ZOV/A"), GetParam().expected);
  EXPECT_EQ(dictionary.storageMode(), 0);
}

// Encoding 0 reads big-endian UTF-16 with an optional mark in either order; encodings 1 and 3 go
// through the multibyte conversion, here UTF-8 and a one-byte-per-letter system encoding.
INSTANTIATE_TEST_SUITE_P(
    Values, Version15Test,
    ::testing::Values(V15Case{"BigEndianUnits", 0, std::string("\x65\xE5\x00x", 4), u"\u65E5x"},
                      V15Case{"BigEndianMarkDropped", 0, std::string("\xFE\xFF\x00y", 4), u"y"},
                      V15Case{"LittleEndianMarkHonoured", 0, std::string("\xFF\xFEz\x00", 4), u"z"},
                      V15Case{"Utf8Values", 1, "caf\xC3\xA9", u"caf\u00E9"},
                      V15Case{"SystemEncodingValues", 3, "caf\xE9", u"caf\u00E9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A group count of zero ends the body before any array is read.
TEST(BinaryDictionaryTest, Version15WithoutGroupsIsEmpty) {
  Dictionary dictionary;
  readInto(dictionary, binaryHeader(1, 5, 0) + hex("00 00 00 00"));
  EXPECT_EQ(dictionary.storageMode(), 0);
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"<missing>");
}

struct V2Case {
  const char* name;
  int8_t minor;
  bool bigEndian;
};

class Version2Test : public ::testing::TestWithParam<V2Case> {};

// Covers both byte orders and the 2.0 form without an order byte, with an empty value and an extra
// string beside the keyed entries.
TEST_P(Version2Test, ReadsEveryEntry) {
  V2Segment segment;
  segment.entries = {{"/ZOV/Title", u"Installer"}, {"/ZOV/A", u"\u65E5\u672C"}, {"/ZOV/Empty", u""}};
  segment.minor = GetParam().minor;
  segment.bigEndian = GetParam().bigEndian;
  segment.extras = {u"extra"};
  Dictionary dictionary;
  readInto(dictionary, writeV2(segment));
  EXPECT_EQ(dictionary.storageMode(), 2);
  EXPECT_EQ(dictionary.headerText(), "header");
  EXPECT_EQ(found(dictionary, "/ZOV/Title"), u"Installer");
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"\u65E5\u672C");
  EXPECT_EQ(found(dictionary, "/ZOV/Empty"), u"");
  EXPECT_EQ(found(dictionary, "/ZOV/Other"), u"<missing>");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Version2Test,
                         ::testing::Values(V2Case{"Minor0WithoutOrderByte", 0, false},
                                           V2Case{"Minor1HostOrder", 1, false},
                                           V2Case{"Minor1BigEndian", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without keys the segment still sets mode 2 but gives lookups nothing to match.
TEST(BinaryDictionaryTest, SegmentWithoutKeysFindsNothing) {
  V2Segment segment;
  segment.entries = {{"/ZOV/A", u"a"}};
  segment.keys = false;
  Dictionary dictionary;
  readInto(dictionary, writeV2(segment));
  EXPECT_EQ(dictionary.storageMode(), 2);
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"<missing>");
}

TEST(BinaryDictionaryTest, SegmentWithoutLiveEntriesAddsNothing) {
  V2Segment empty;
  empty.entries = {{"/ZOV/A", u"a"}};
  empty.live = 0;
  V2Segment next;
  next.entries = {{"/ZOV/B", u"b"}};
  // Numbered from 0, which is accepted after a segment that added no entries.
  next.first = 0;
  Dictionary dictionary;
  readInto(dictionary, writeV2(empty));
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"<missing>");
  readInto(dictionary, writeV2(next));
  EXPECT_EQ(found(dictionary, "/ZOV/B"), u"b");
}

TEST(BinaryDictionaryTest, LaterSegmentsNumberOnOrMerge) {
  V2Segment first;
  first.entries = {{"/ZOV/A", u"a1"}, {"/ZOV/B", u"b1"}};
  V2Segment numbered;  // continues the numbering
  numbered.entries = {{"/ZOV/C", u"c"}};
  numbered.first = 2;
  V2Segment mismatched;  // claims a numbering the dictionary does not have: dropped
  mismatched.entries = {{"/ZOV/D", u"d"}};
  mismatched.first = 7;
  V2Segment restarted;  // numbered from 0 again: equal keys merge into the older entries
  restarted.entries = {{"/ZOV/A", u"a2-longer"}, {"/ZOV/B", u"b"}, {"/ZOV/E", u"e"}};
  restarted.headerText = "second";
  Dictionary dictionary;
  // All four go into one dictionary in this order; whether a segment continues, merges or is
  // dropped depends on the entries already read, and the header text comes from the last segment.
  for (const V2Segment* segment : {&first, &numbered, &mismatched, &restarted}) readInto(dictionary, writeV2(*segment));
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"a2-longer");
  EXPECT_EQ(found(dictionary, "/ZOV/B"), u"b");
  EXPECT_EQ(found(dictionary, "/ZOV/C"), u"c");
  EXPECT_EQ(found(dictionary, "/ZOV/D"), u"<missing>");
  EXPECT_EQ(found(dictionary, "/ZOV/E"), u"e");
  EXPECT_EQ(dictionary.headerText(), "second");
}

TEST(BinaryDictionaryTest, TextLinesAfterVersion2ReplaceInPlaceOrByCopy) {
  V2Segment segment;
  segment.entries = {{"/ZOV/Same", u"abc"}, {"/ZOV/Short", u"abcdef"}, {"/ZOV/Long", u"ab"}};
  Dictionary dictionary;
  readInto(dictionary, writeV2(segment));
  // After a version-2 load, text lines still replace values of the same, a shorter and a longer
  // length, add new keys and expand "#{tab}" to a tab.
  readInto(dictionary, utf16le(u"\n/ZOV/Same=xyz\n/ZOV/Short=x\n/ZOV/Long=much longer\n/ZOV/New=n#{tab}\n"));
  EXPECT_EQ(found(dictionary, "/ZOV/Same"), u"xyz");
  EXPECT_EQ(found(dictionary, "/ZOV/Short"), u"x");
  EXPECT_EQ(found(dictionary, "/ZOV/Long"), u"much longer");
  EXPECT_EQ(found(dictionary, "/ZOV/New"), u"n\t");
}

TEST(BinaryDictionaryTest, ManyInsertsAfterVersion2StartNewSegments) {
  V2Segment segment;
  segment.entries = {{"/ZOV/Base", u"base"}};
  Dictionary dictionary;
  readInto(dictionary, writeV2(segment));
  std::u16string lines = u"\n";
  for (int i = 0; i < 101; ++i) {
    const std::string line = "/ZOV/K" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    lines += std::u16string(line.begin(), line.end());
  }
  // One read adds 101 keys after the segment; K0, K99 and K100 check the first keys and the last.
  readInto(dictionary, utf16le(lines));
  EXPECT_EQ(found(dictionary, "/ZOV/Base"), u"base");
  EXPECT_EQ(found(dictionary, "/ZOV/K0"), u"v0");
  EXPECT_EQ(found(dictionary, "/ZOV/K99"), u"v99");
  EXPECT_EQ(found(dictionary, "/ZOV/K100"), u"v100");
}

TEST(BinaryDictionaryTest, MarkBeforeABinaryFileIsSkipped) {
  Dictionary dictionary;
  // A UTF-16 mark before the magic still lets the binary form be recognised.
  readInto(dictionary, "\xFF\xFE" + kV10ByHand);
  EXPECT_EQ(found(dictionary, "/ZOV/A"), u"x");
}

TEST(BinaryDictionaryTest, UnknownVersionReadsNothing) {
  Dictionary dictionary;
  // Major 3 is not read, and 1.2 is not among the 1.x versions read, so each leaves storage mode
  // 0.
  readInto(dictionary, binaryHeader(3, 0, 0) + hex("00 00 00 00 00 00 00 00"));
  EXPECT_EQ(dictionary.storageMode(), 0);
  readInto(dictionary, binaryHeader(1, 2, 0) + hex("02 00"));
  EXPECT_EQ(dictionary.storageMode(), 0);
}

// Malformed files: nothing is read outside the file, a version-1.x body keeps what it stored before
// the fault, a version-2 segment is dropped.
struct MalformedCase {
  const char* name;
  std::string bytes;
  // Keys that must still be found after the read; `lost` lists those that must not.
  std::vector<std::string> kept;
  std::vector<std::string> lost;
};

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, KeepsOnlyWhatWasSound) {
  Dictionary dictionary;
  readInto(dictionary, GetParam().bytes);
  for (const std::string& key : GetParam().kept) EXPECT_NE(found(dictionary, key), u"<missing>") << key;
  for (const std::string& key : GetParam().lost) EXPECT_EQ(found(dictionary, key), u"<missing>") << key;
}

// Two groups, the second naming bucket 1021, which the case expects to be rejected; the first
// group is committed before it, so /ZOV/A stays.
std::string v10WithBadSecondBucket() {
  return writeV10({{274, {{"/ZOV/A", host16(u"x")}}}, {1021, {{"/ZOV/B", host16(u"y")}}}});
}

// Writes a sound two-entry segment and lets each case damage its bytes before reading.
std::string v2With(const std::function<void(std::string&)>& damage) {
  V2Segment segment;
  segment.entries = {{"/ZOV/A", u"a"}, {"/ZOV/B", u"b"}};
  std::string bytes = writeV2(segment);
  damage(bytes);
  return bytes;
}

// Byte offsets inside a two-entry host-order version-2.1 file with the header text "header".
constexpr size_t kV2Body = 25 + 4 + 6 + 4;             // after the first entry number
// kV2Body counts the magic (21), version (3) and order byte (1), the 4-byte header text length,
// its 6 letters and the 4-byte first entry number; after the flag byte the listed fields take 4
// bytes each.
constexpr size_t kV2KeyOffsets = kV2Body + 1 + 4 * 5;  // flag, S, live, G, KB, VB
constexpr size_t kV2ValueOffsets = kV2KeyOffsets + 8 + 4;

// Overwrites four bytes at `at`, least significant byte first.
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Each case is a sound file with one field damaged, or a header with a short body; 1.x cases may
// keep groups committed before the fault, while version-2 cases keep nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedTest,
    ::testing::Values(
        MalformedCase{"V10BucketOutOfRange", v10WithBadSecondBucket(), {"/ZOV/A"}, {"/ZOV/B"}},
        MalformedCase{"V10HugeKeySize",
                      writeV10({{274, {{"/ZOV/A", host16(u"x")}}}}) + hex("FF FF FF FF"), {"/ZOV/A"}, {}},
        MalformedCase{"V15HugeGroupEnd", binaryHeader(1, 5, 0) + hex("00 00 00 01  7F FF FF FF"), {}, {"/ZOV/A"}},
        MalformedCase{"V15OddGroupEnd",
                      binaryHeader(1, 5, 0) + hex("00 00 00 01 00 00 00 01 00 00 00 01 01 12") + "/ZOV/A", {}, {"/ZOV/A"}},
        MalformedCase{"V2KeyOffsetPastArea", v2With([](std::string& b) { put32(b, kV2KeyOffsets + 4, 1000); }), {},
                      {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2ValueOffsetPastArea", v2With([](std::string& b) { put32(b, kV2ValueOffsets, 0xFFFFFFFE); }), {},
                      {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2HugeSlotCount", v2With([](std::string& b) { put32(b, kV2Body + 1, 0x40000000); }), {},
                      {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2HugeHeaderText", v2With([](std::string& b) { put32(b, 25, 0xFFFFFFF0); }), {},
                      {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2EntryNumberBeyondSlots",
                      v2With([](std::string& b) { put32(b, b.size() - 8, 2); }), {}, {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2BucketOutOfRange",
                      v2With([](std::string& b) {
                        const size_t buckets = b.size() - 4 - 8 - 8 - 4;  // two groups of one entry each
                        // Setting both bytes to 0xFF makes the 16-bit bucket 65535 in either byte
                        // order.
                        b[buckets] = static_cast<char>(0xFF);
                        b[buckets + 1] = static_cast<char>(0xFF);
                      }),
                      {}, {"/ZOV/A", "/ZOV/B"}},
        MalformedCase{"V2MissingExtraCount", v2With([](std::string& b) { b.resize(b.size() - 4); }), {},
                      {"/ZOV/A", "/ZOV/B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every prefix of every version: no read past the end (ASan), and a cut version-1.x body keeps the
// entries before the cut.
TEST(BinaryDictionaryTest, EveryTruncationIsSafe) {
  const std::vector<RawEntry> entries = {{"/ZOV/A", host16(u"x")}, {"/ZOV/B", host16(u"yy")}, {"/ZOV/C", host16(u"z")}};
  V2Segment segment;
  segment.entries = {{"/ZOV/A", u"a"}, {"/ZOV/B", u"b"}};
  segment.extras = {u"e"};
  for (const std::string& file : {writeV10(groupByHash(entries)), writeV15(groupByHash(entries)), writeV2(segment)}) {
    // Lengths run from 0 to one byte short of the file, so cuts inside the magic, the version
    // bytes and the body are all read.
    for (size_t length = 0; length < file.size(); ++length) {
      Dictionary dictionary;
      readInto(dictionary, file.substr(0, length));
      // Mode 2 is set once a version-2 header is read, and a cut segment must then add nothing; a
      // cut 1.x body may keep any prefix, so it goes unchecked.
      if (dictionary.storageMode() == 2) {
        EXPECT_EQ(found(dictionary, "/ZOV/A"), u"<missing>") << length;
      }
    }
    // The whole file must load, showing that the misses above come from the cut and not from the
    // file.
    Dictionary whole;
    readInto(whole, file);
    EXPECT_NE(found(whole, "/ZOV/A"), u"<missing>");
  }
}

}  // namespace
}  // namespace vornik
