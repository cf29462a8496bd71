/*
 * Tests parseVersion, compareVersion and versionToString. Parse rows give a starting array as well
 * as the expected one, so they show which entries a parse leaves alone. Compare rows are checked
 * with the arguments in both orders. One last test parses two texts and compares the results.
 */
#include "foundation/strings/version.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace qubo {
namespace {

using Four = std::array<int32_t, 4>;

struct ParseCase {
  const char* name;
  const char* text;
  Four start;
  Four expected;
};

// Named by its row, so test names stay readable.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, FillsUpToFourEntries) {
  const ParseCase& c = GetParam();
  // Filled from the row's start values rather than zeros, so entries the parse leaves untouched
  // show up in the result.
  int32_t version[4] = {c.start[0], c.start[1], c.start[2], c.start[3]};
  EXPECT_TRUE(parseVersion(c.text, version));
  EXPECT_EQ((Four{version[0], version[1], version[2], version[3]}), c.expected);
}

// "1b3" reads as 1 because stringToInt stops at the letter. "2." splits into "2" and an empty part
// that reads as 0, so only the last two entries keep 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersionTest,
    ::testing::Values(ParseCase{"TwoParts", "10.7", {0, 0, 0, 0}, {10, 7, 0, 0}},
                      ParseCase{"FiveParts", "1.2.3.4.5", {0, 0, 0, 0}, {1, 2, 3, 4}},
                      ParseCase{"LetterPartIsZero", "1.x", {0, 0, 0, 0}, {1, 0, 0, 0}},
                      ParseCase{"MissingEntriesKeepTheirValue", "3.1", {9, 9, 9, 9}, {3, 1, 9, 9}},
                      ParseCase{"EmptyTextChangesNothing", "", {5, 6, 7, 8}, {5, 6, 7, 8}},
                      ParseCase{"EmptyPartIsZero", "1..3", {9, 9, 9, 9}, {1, 0, 3, 9}},
                      ParseCase{"TrailingDotZeroesNext", "2.", {9, 9, 9, 9}, {2, 0, 9, 9}},
                      ParseCase{"SuffixAfterDigitsIgnored", "12.0.1b3.44", {0, 0, 0, 0}, {12, 0, 1, 44}},
                      ParseCase{"OverflowClamped", "99999999999.1", {0, 0, 0, 0}, {2147483647, 1, 0, 0}},
                      ParseCase{"NegativeKept", "-1.2", {0, 0, 0, 0}, {-1, 2, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
  const char* name;
  Four a;
  Four b;
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

class CompareVersionTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionTest, FirstDifferenceDecides) {
  const CompareCase& c = GetParam();
  const int32_t a[4] = {c.a[0], c.a[1], c.a[2], c.a[3]};
  const int32_t b[4] = {c.b[0], c.b[1], c.b[2], c.b[3]};
  EXPECT_EQ(compareVersion(a, b), c.expected);
  // Swapping the arguments must negate the result, so each row covers both directions.
  EXPECT_EQ(compareVersion(b, a), -c.expected);
}

// In NumericNotTextual, 3 against 10 in the third entry decides, although "10" sorts first as
// text. Extremes holds because entries are compared directly, not subtracted.
INSTANTIATE_TEST_SUITE_P(Cases, CompareVersionTest,
                         ::testing::Values(CompareCase{"NumericNotTextual", {1, 2, 3, 4}, {1, 2, 10, 0}, -1},
                                           CompareCase{"Equal", {4, 0, 1, 7}, {4, 0, 1, 7}, 0},
                                           CompareCase{"MajorWins", {2, 0, 0, 0}, {1, 99, 99, 99}, 1},
                                           CompareCase{"BuildDecidesLast", {1, 2, 3, 5}, {1, 2, 3, 4}, 1},
                                           CompareCase{"Negative", {-1, 0, 0, 0}, {0, 0, 0, 0}, -1},
                                           CompareCase{
                                               "Extremes", {INT32_MIN, 0, 0, 0}, {INT32_MAX, 0, 0, 0}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VersionTest, ParsedTextsCompareAsNumbers) {
  int32_t offered[4] = {0, 0, 0, 0};
  int32_t installed[4] = {0, 0, 0, 0};
  parseVersion("1.10.0.0", offered);
  parseVersion("1.9.12", installed);
  // 1.10 must rank above 1.9.12: the second entry, 10 against 9, decides before the third is
  // looked at.
  EXPECT_EQ(compareVersion(offered, installed), 1);
}

TEST(VersionToStringTest, JoinsThreeSignedNumbers) {
  std::string text = "old";
  const int32_t plain[3] = {10, 7, 5};
  EXPECT_TRUE(versionToString(plain, text));
  EXPECT_EQ(text, "10.7.5");
  // A negative entry and the largest entry check that each part is formatted as a signed number in
  // full.
  const int32_t signedParts[3] = {-1, 0, INT32_MAX};
  EXPECT_TRUE(versionToString(signedParts, text));
  EXPECT_EQ(text, "-1.0.2147483647");
}

}  // namespace
}  // namespace qubo
