/*
 * Feeds raw dictionary file bytes through readInto and checks what lookUp returns afterwards.
 * TextFileTest covers the text format: quoting, '$$$' prefixes, escapes, line endings, byte-order
 * marks, UTF-16 in either byte order and 8-bit input. LookupTest keeps one stored entry and varies
 * the look-up text and the selector. The hash tests pin hashDictionaryKey to fixed values, check
 * that keys sharing a bucket stay apart, and check that a second file adds and replaces entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "localisation/dictionary.h"
#include "localisation/dictionary_hash_table.h"
#include "localisation/tests/dictionary_fixtures.h"

namespace vornik {
namespace {

using testing::lookUp;
using testing::readInto;
using testing::utf16be;
using testing::utf16le;

struct Expectation {
  std::string keyText;  // looked up with a default that no entry has
  std::u16string text;
};

struct TextFileCase {
  const char* name;
  std::string bytes;
  std::vector<Expectation> expected;
};

// Appended to every expected key, so an absent key yields "<missing>" while a stored key with an
// empty value yields an empty string.
constexpr const char* kMissing = "=<missing>";

class TextFileTest : public ::testing::TestWithParam<TextFileCase> {};

TEST_P(TextFileTest, StoresTheEntries) {
  Dictionary dictionary;
  readInto(dictionary, GetParam().bytes);
  EXPECT_EQ(dictionary.storageMode(), 0);
  for (const Expectation& expectation : GetParam().expected) {
    // Streaming the key text makes a failed expectation name the key it was checking.
    EXPECT_EQ(lookUp(dictionary, expectation.keyText + kMissing), expectation.text) << expectation.keyText;
  }
}

// Look-ups work with or without the '$$$' prefix, but a key written with two dollars is not stored
// under "/ZOV/A", and looking it up gives empty rather than its default. Worked cases: U+0141
// narrows to its low byte 0x41, so the key becomes "/ZOV/A"; in 8-bit input 0xE9 becomes U+00E9
// and 0x80 the euro sign, while the line holding 0x81 is dropped; "^D" in a value becomes U+00B0.
INSTANTIATE_TEST_SUITE_P(
    TextFormat, TextFileTest,
    ::testing::Values(
        TextFileCase{"QuotedAndUnquotedLines",
                     utf16le(u"\n\"$$$/ZOV/Title=Installer\"\n$$$/ZOV/Other=Plain\n"),
                     {{"$$$/ZOV/Title", u"Installer"}, {"/ZOV/Other", u"Plain"}}},
        TextFileCase{"EqualsInsideValue", utf16le(u"\n/ZOV/A=x=y\n"), {{"/ZOV/A", u"x=y"}}},
        TextFileCase{"TwoDollarsDropOnlyThatLine", utf16le(u"\n$$/ZOV/A=x\n/ZOV/B=y\n"),
                     {{"/ZOV/A", u"<missing>"}, {"$$/ZOV/A", u""}, {"/ZOV/B", u"y"}}},
        TextFileCase{"LineWithoutEqualsIsAKey", utf16le(u"\nno equals sign\n"), {{"no equals sign", u""}}},
        TextFileCase{"LaterDuplicateWins", utf16le(u"\n/ZOV/A=first\n/ZOV/A=second\n"), {{"/ZOV/A", u"second"}}},
        TextFileCase{"EscapedQuoteInsideQuotes", utf16le(u"\n\"/ZOV/Q=say \\\"hi\\\" now\" ignored\n"),
                     {{"/ZOV/Q", u"say \"hi\" now"}}},
        TextFileCase{"OpenQuoteRunsToTheEnd", utf16le(u"\nx \"/ZOV/O=open\n"), {{"/ZOV/O", u"open"}}},
        TextFileCase{"ValuesExpandEscapes", utf16le(u"\n/ZOV/E=a#{tab}b^D\\n\n"), {{"/ZOV/E", u"a\tb\u00B0\n"}}},
        TextFileCase{"CommentLikeLinesAreEntries", utf16le(u"\n# note=kept\n"), {{"# note", u"kept"}}},
        // The byte-order mark is not part of the first key, quoted or not.
        TextFileCase{"QuotedFirstLine", utf16le(u"\"$$$/ZOV/A=x\"\n"), {{"/ZOV/A", u"x"}}},
        TextFileCase{"UnquotedFirstLine", utf16le(u"$$$/ZOV/A=x\n/ZOV/B=y"), {{"/ZOV/A", u"x"}, {"/ZOV/B", u"y"}}},
        TextFileCase{"MarkInsideALaterLineStays", utf16le(u"\n\uFEFF/ZOV/A=x\n"), {{"/ZOV/A", u"<missing>"}}},
        TextFileCase{"Utf16LeCrLf", utf16le(u"/ZOV/A=1\r\n/ZOV/B=2\r\n"), {{"/ZOV/A", u"1"}, {"/ZOV/B", u"2"}}},
        TextFileCase{"Utf16LeCrOnly", utf16le(u"/ZOV/A=1\r/ZOV/B=2\r"), {{"/ZOV/A", u"1"}, {"/ZOV/B", u"2"}}},
        TextFileCase{"Utf16BeCrLf", utf16be(u"\"/ZOV/A=\u65E5\"\r\n/ZOV/B=2\r\n"), {{"/ZOV/A", u"\u65E5"}, {"/ZOV/B", u"2"}}},
        TextFileCase{"LineAndParagraphSeparators", utf16le(u"/ZOV/A=1\u2028/ZOV/B=2\u2029/ZOV/C=3"),
                     {{"/ZOV/A", u"1"}, {"/ZOV/B", u"2"}, {"/ZOV/C", u"3"}}},
        TextFileCase{"ZeroUnitEndsTheData", utf16le(std::u16string(u"/ZOV/A=1\n/ZOV/B=2") + u'\0' + u"\n/ZOV/C=3\n"),
                     {{"/ZOV/A", u"1"}, {"/ZOV/B", u"2"}, {"/ZOV/C", u"<missing>"}}},
        TextFileCase{"OddTrailingByteEndsTheData", utf16le(u"/ZOV/A=1\n/ZOV/B=22") + "X",
                     {{"/ZOV/A", u"1"}, {"/ZOV/B", u"22"}}},
        TextFileCase{"KeysAreNarrowedToTheirLowByte", utf16le(u"\n/ZOV/\u0141=x\n"), {{"/ZOV/A", u"x"}}},
        TextFileCase{"EightBitCrLf", std::string("/ZOV/A=caf\xE9\r\n/ZOV/B=\x80\r\n"),
                     {{"/ZOV/A", u"caf\u00E9"}, {"/ZOV/B", u"\u20AC"}}},
        TextFileCase{"EightBitIsNeverUtf8", std::string("/ZOV/A=\xC3\xA9\n"), {{"/ZOV/A", u"\u00C3\u00A9"}}},
        TextFileCase{"EightBitInvalidLineSkipped", std::string("/ZOV/A=\x81\n/ZOV/B=ok\n"),
                     {{"/ZOV/A", u"<missing>"}, {"/ZOV/B", u"ok"}}},
        TextFileCase{"EightBitZeroByteEndsTheData", std::string("/ZOV/A=1\n/ZOV/B=2") + '\0' + "/ZOV/C=3\n",
                     {{"/ZOV/A", u"1"}, {"/ZOV/B", u"2"}, {"/ZOV/C", u"<missing>"}}},
        TextFileCase{"EmptyFile", std::string(), {{"/ZOV/A", u"<missing>"}}},
        TextFileCase{"OnlyAMark", std::string("\xFF\xFE"), {{"/ZOV/A", u"<missing>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One look-up against a dictionary holding only "$$$/ZOV/Found=Stored": the text passed to lookUp,
// an optional selector and the expected result.
struct LookupCase {
  const char* name;
  std::string keyText;
  uint32_t selector;  // 0xFFFFFFFF: none
  std::u16string expected;
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, GivesTheEntryOrTheDefault) {
  Dictionary dictionary;
  readInto(dictionary, utf16le(u"\n\"$$$/ZOV/Found=Stored\"\n"));
  const LookupCase& c = GetParam();
  // The sentinel becomes a null pointer, so the no-selector cases test a different path from
  // selector 0.
  EXPECT_EQ(lookUp(dictionary, c.keyText, c.selector == 0xFFFFFFFF ? nullptr : &c.selector), c.expected);
}

// A missing key gives the text after '=', or empty when there is none, and a found key ignores its
// default. A single '$' gives empty even with a default. With no selector or selector 0, default
// bytes widen one to one, so C3 A9 gives two units; selector 1 decodes them as UTF-8 to U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupTest,
    ::testing::Values(LookupCase{"MissingKeyGivesItsDefault", "$$$/ZOV/Missing=Fallback text", 0xFFFFFFFF, u"Fallback text"},
                      LookupCase{"MissingKeyWithoutDefault", "$$$/ZOV/Missing", 0xFFFFFFFF, u""},
                      LookupCase{"SingleDollarKey", "$/ZOV/X=y", 0xFFFFFFFF, u""},
                      LookupCase{"EmptyKeyText", "", 0xFFFFFFFF, u""},
                      LookupCase{"FoundKeyIgnoresItsDefault", "$$$/ZOV/Found=Default", 0xFFFFFFFF, u"Stored"},
                      LookupCase{"KeyWithoutDollars", "/ZOV/Found=Default", 0xFFFFFFFF, u"Stored"},
                      LookupCase{"HighByteWidened", "/ZOV/M=caf\xE9", 0xFFFFFFFF, u"caf\u00E9"},
                      LookupCase{"SelectorZeroWidens", "/ZOV/M=\xC3\xA9", 0, u"\u00C3\u00A9"},
                      LookupCase{"Utf8Selector", "/ZOV/M=\xC3\xA9", 1, u"\u00E9"},
                      LookupCase{"DefaultEscapesExpand", "/ZOV/M=Tab#{tab}here", 0xFFFFFFFF, u"Tab\there"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixed expected values, including 0 for the empty key, so any change to the hash formula shows up
// here.
TEST(DictionaryHashTest, MatchesTheFormula) {
  using vornik_private::hashDictionaryKey;
  EXPECT_EQ(hashDictionaryKey("/ZOV/Title"), 385u);
  EXPECT_EQ(hashDictionaryKey("/ZOV/CancelButton"), 213u);
  EXPECT_EQ(hashDictionaryKey("/ZOV/InstallPackage"), 285u);
  EXPECT_EQ(hashDictionaryKey("/ZOV/A"), 274u);
  EXPECT_EQ(hashDictionaryKey("abcd"), 622u);
  EXPECT_EQ(hashDictionaryKey(""), 0u);
}

// Keys that share a bucket stay apart, and a duplicate line replaces only its own key.
TEST(DictionaryHashTest, CollidingKeysStayApart) {
  using vornik_private::hashDictionaryKey;
  std::string first = "/ZOV/A";
  std::string second;
  // Searches keys made of "k" plus two printable ASCII characters for one that hashes like
  // "/ZOV/A"; the outer loop stops once one is found.
  for (char c = '!'; c <= '~' && second.empty(); ++c) {
    for (char d = '!'; d <= '~'; ++d) {
      const std::string candidate = std::string("k") + c + d;
      if (candidate != first && hashDictionaryKey(candidate) == hashDictionaryKey(first)) {
        second = candidate;
        break;
      }
    }
  }
  // Without a colliding key the rest of the test would prove nothing.
  ASSERT_FALSE(second.empty());
  Dictionary dictionary;
  std::u16string text = u"\n";
  // Widening each char works because every key is ASCII. The lines store first=1, second=2, then
  // first=3, so the duplicate must replace only the first key's entry in the shared bucket.
  for (const std::string& line : {first + "=1", second + "=2", first + "=3"}) text += std::u16string(line.begin(), line.end()) + u"\n";
  readInto(dictionary, utf16le(text));
  EXPECT_EQ(lookUp(dictionary, first), u"3");
  EXPECT_EQ(lookUp(dictionary, second), u"2");
}

TEST(DictionaryTextTest, SecondFileAddsAndReplaces) {
  Dictionary dictionary;
  readInto(dictionary, utf16le(u"\n/ZOV/A=1\n/ZOV/B=2\n"));
  // The second file has no byte-order mark and is read as 8-bit text into the same dictionary: B
  // is replaced, C is added and A is kept.
  readInto(dictionary, std::string("/ZOV/B=two\n/ZOV/C=three\n"));
  EXPECT_EQ(lookUp(dictionary, "/ZOV/A"), u"1");
  EXPECT_EQ(lookUp(dictionary, "/ZOV/B"), u"two");
  EXPECT_EQ(lookUp(dictionary, "/ZOV/C"), u"three");
}

}  // namespace
}  // namespace vornik
