/*
 * Table-driven tests fix the behaviour of the string helpers. Each row of a parameterised suite is
 * one input with its expected result, and the row's name becomes the test name. stringToInt is
 * checked as an atoi-like reader that clamps out-of-range values and leaves errno as it was.
 * splitString is checked as a cut at every whole occurrence of the delimiter that replaces earlier
 * output. The smaller helpers for key-value lists, error text, number text and copying are checked
 * by direct calls.
 */
#include "foundation/strings/string_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace qubo {
namespace {

struct ToIntCase {
  const char* name;
  const char* text;
  int expected;
};

// Named by its row, so test names stay readable.
void PrintTo(const ToIntCase& c, std::ostream* out) { *out << c.name; }

class StringToIntTest : public ::testing::TestWithParam<ToIntCase> {};

// Rows in range expect what atoi gives; rows out of range expect the nearest int limit, where atoi
// itself would have no defined result.
TEST_P(StringToIntTest, ReadsLikeAtoi) { EXPECT_EQ(stringToInt(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StringToIntTest,
    ::testing::Values(ToIntCase{"Plain", "42", 42}, ToIntCase{"LeadingBlanks", " \t\n 17", 17},
                      ToIntCase{"Negative", "-7", -7}, ToIntCase{"PlusSign", "+5", 5},
                      ToIntCase{"StopsAtLetter", "12x3", 12}, ToIntCase{"NoDigits", "x1", 0},
                      ToIntCase{"Empty", "", 0}, ToIntCase{"OnlySign", "-", 0}, ToIntCase{"NoHex", "0x1F", 0},
                      ToIntCase{"LeadingZeros", "007", 7}, ToIntCase{"Max", "2147483647", INT_MAX},
                      ToIntCase{"Min", "-2147483648", INT_MIN},
                      ToIntCase{"AboveMaxClamped", "99999999999", INT_MAX},
                      ToIntCase{"BelowMinClamped", "-99999999999", INT_MIN},
                      ToIntCase{"FarAboveRangeClamped", "123456789012345678901234567890", INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringToIntTest, LeavesErrnoAlone) {
  // errno is set to an unrelated value first, so the check shows whether the clamping overflow
  // path writes anything into it.
  errno = EACCES;
  stringToInt("99999999999999999999999");
  EXPECT_EQ(errno, EACCES);
}

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiter;
  std::vector<std::string> parts;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, SplitsAtWholeDelimiter) {
  const SplitCase& c = GetParam();
  // Starting from a non-empty vector shows that earlier contents are replaced, not appended to.
  std::vector<std::string> parts{"stale"};
  // The returned count must equal the number of parts stored.
  EXPECT_EQ(splitString(parts, c.text, c.delimiter), static_cast<int>(c.parts.size()));
  EXPECT_EQ(parts, c.parts);
}

// Empty text gives no parts, but text that is only the delimiter gives two empty ones. ", "
// matches only as a whole, so "b,c" stays one part. Matches do not overlap: "aaaa" cut at "aa" at
// positions 0 and 2 leaves three empty parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStringTest,
    ::testing::Values(SplitCase{"ThreeParts", "1.2.3", ".", {"1", "2", "3"}},
                      SplitCase{"EmptyMiddle", "1..2", ".", {"1", "", "2"}},
                      SplitCase{"TrailingEmpty", "1.2.", ".", {"1", "2", ""}},
                      SplitCase{"LeadingEmpty", ".1", ".", {"", "1"}},
                      SplitCase{"OnlyDelimiter", ".", ".", {"", ""}}, SplitCase{"EmptyText", "", ".", {}},
                      SplitCase{"NoDelimiterInText", "abc", ".", {"abc"}},
                      SplitCase{"WholeStringNotCharacterSet", "a, b,c, d", ", ", {"a", "b,c", "d"}},
                      SplitCase{"EmptyDelimiterRefused", "abc", "", {}},
                      SplitCase{"OverlappingDelimiter", "aaaa", "aa", {"", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// New pairs go in front: each call writes key:value, with a comma before the old contents only
// when the list was not empty.
TEST(AppendKeyValueTest, PrependsWithCommaOnlyBetweenPairs) {
  std::string list;
  appendKeyValue("a", 1, list);
  EXPECT_EQ(list, "a:1");
  appendKeyValue("b", 2, list);
  EXPECT_EQ(list, "b:2,a:1");
  appendKeyValue("neg", -30, list);
  EXPECT_EQ(list, "neg:-30,b:2,a:1");
}

TEST(ErrorStringTest, NamesNumberAndText) {
  EXPECT_EQ(getErrorString(2), std::string("Error 2 ") + std::strerror(2));
  EXPECT_EQ(getErrorString(ENOSPC), std::string("Error 28 ") + std::strerror(ENOSPC));
}

TEST(ErrorStringTest, MinusOneMeansCurrentErrno) {
  // -1 stands for errno as read at the call; the expected text uses the number of EACCES, 13.
  errno = EACCES;
  EXPECT_EQ(getErrorString(-1), std::string("Error 13 ") + std::strerror(EACCES));
}

TEST(ErrorStringTest, UnknownNumberStillFormats) {
  // Only the prefix is checked, since the text strerror gives for an unknown number varies by C
  // library.
  EXPECT_EQ(getErrorString(99999).rfind("Error 99999 ", 0), 0u);
}

TEST(NumberTextTest, ExtremesPrintInFull) {
  std::string text;
  // INT32_MIN and INT64_MIN have no positive counterpart, so formatting that negates the value
  // first would go wrong here.
  EXPECT_TRUE(intToString(INT32_MIN, text));
  EXPECT_EQ(text, "-2147483648");
  EXPECT_EQ(formatInt(INT32_MAX), "2147483647");
  EXPECT_TRUE(int64ToString(INT64_MIN, text));
  EXPECT_EQ(text, "-9223372036854775808");
  EXPECT_TRUE(int64ToString(INT64_MAX, text));
  EXPECT_EQ(text, "9223372036854775807");
}

TEST(CopyStringTest, CopiesKeepEmbeddedNul) {
  // The explicit length keeps the NUL, so a copy made through a C string would stop after "a" and
  // fail the comparison.
  const std::string source("a\0b", 3);
  std::string destination = "old";
  EXPECT_TRUE(copyString(source, destination));
  EXPECT_EQ(destination, source);
  destination = "old";
  EXPECT_TRUE(copyStringInto(source, destination));
  EXPECT_EQ(destination, source);
  EXPECT_EQ(makeStringCopy(source), source);
}

}  // namespace
}  // namespace qubo
