/*
 * Tests ZString and the codec through public calls: escape expansion through createFromText, the
 * Length and GetUnicode buffer contract, body sharing between copies, the four-character error
 * codes, 8-bit decoding through createFromMultibyte and encodeUtf8. Each parameterised suite names
 * its generated tests after the case's name field, so a failure is reported by case.
 */
#include "localisation/zstring.h"

#include <gtest/gtest.h>

#include <string>

#include "localisation/text_codec.h"

namespace vornik {
namespace {

// Sized to Length() so the whole text fits and no exception can occur; the trailing 0 is then
// removed.
std::u16string textOf(const ZString& string) {
  std::u16string units(string.Length(), u'\0');
  string.GetUnicode(units.data(), string.Length(), false);
  units.pop_back();
  return units;
}

// Reads the body's view rather than a ZString copy, so 0 units inside the result are kept and
// compared.
std::u16string expanded(std::u16string_view text) {
  return std::u16string(ZStringBody::createFromText(text.data(), text.size()).view());
}

struct EscapeCase {
  const char* name;
  std::u16string input;
  std::u16string expected;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ExpandsAsWritten) { EXPECT_EQ(expanded(GetParam().input), GetParam().expected); }

// The cases fix the expander's edges: '#{...}' names are case-sensitive and an unmatched, empty or
// unclosed one stays as written; #{0} and #{D800} give single units even for 0 or a lone
// surrogate, while five digits stay literal; doubled '#', '^' and backslash give one; a trailing
// or unknown escape stays.
INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapeTest,
    ::testing::Values(
        EscapeCase{"TabEntity", u"A#{tab}B", u"A\tB"},
        EscapeCase{"EndlAndCrGiveCarriageReturn", u"#{endl}#{cr}", u"\r\r"},
        EscapeCase{"LineFeedEntity", u"#{lf}", u"\n"},
        EscapeCase{"NumericWithUPlus", u"#{U+00E9}", u"\u00E9"},
        EscapeCase{"NumericWithU", u"#{u00e9}", u"\u00E9"},
        EscapeCase{"NumericBare", u"#{00e9}", u"\u00E9"},
        EscapeCase{"FiveDigitsStayAsWritten", u"#{U+1F600}", u"#{U+1F600}"},
        EscapeCase{"UnclosedStays", u"#{nbsp", u"#{nbsp"},
        EscapeCase{"EmptyNameStays", u"#{}", u"#{}"},
        EscapeCase{"UnknownNameStays", u"#{unknownname}", u"#{unknownname}"},
        EscapeCase{"PrefixWithoutDigitsStays", u"#{U+}", u"#{U+}"},
        EscapeCase{"FirstMatchingNameDecides", u"#{centx}", u"#{centx}"},
        EscapeCase{"LatinEntity", u"#{cent}#{yuml}#{nbsp}", u"\u00A2\u00FF\u00A0"},
        EscapeCase{"SpecialEntity", u"#{euro}#{OElig}#{amp}", u"\u20AC\u0152&"},
        EscapeCase{"NamesAreCaseSensitive", u"#{Euro}", u"#{Euro}"},
        EscapeCase{"DoubledHash", u"##{tab}", u"#\t"},
        EscapeCase{"CurlyQuotes", u"^[hi^]", u"\u201Chi\u201D"},
        EscapeCase{"DegreeAtEnd", u"100^D", u"100\u00B0"},
        EscapeCase{"UnknownCaretStays", u"^e", u"^e"},
        EscapeCase{"DoubledCaret", u"^^", u"^"},
        EscapeCase{"DoubledBackslash", u"a\\\\b", u"a\\b"},
        EscapeCase{"BackslashN", u"a\\nb", u"a\nb"},
        EscapeCase{"BackslashQuote", u"say \\\"hi\\\"", u"say \"hi\""},
        EscapeCase{"UnknownBackslashStays", u"\\x", u"\\x"},
        EscapeCase{"TrailingBackslashStays", u"end\\", u"end\\"},
        EscapeCase{"TrailingCaretStays", u"end^", u"end^"},
        EscapeCase{"NoCaretEscapeAfterBackslash", u"\\^D", u"\\^D"},
        EscapeCase{"BackslashBeforeEntity", u"\\#{tab}", u"\\\t"},
        EscapeCase{"NumericZeroUnit", u"a#{0}b", std::u16string(u"a\0b", 3)},
        EscapeCase{"LoneSurrogateUnit", u"#{D800}", u"\xD800"},
        EscapeCase{"HashNearEndStays", u"ab#{x", u"ab#{x"}),
    [](const auto& info) { return std::string(info.param.name); });

// With n = 1 the copy is zero units plus the 0, so only buffer[0] changes and buffer[1] keeps 'y'.
TEST(ZStringTest, EmptyStringHasLengthOneAndWritesOneZero) {
  ZString empty;
  EXPECT_EQ(empty.Length(), 1u);
  char16_t buffer[2] = {u'x', u'y'};
  empty.GetUnicode(buffer, 1, true);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'y');
}

TEST(ZStringTest, ShortBufferTruncatesAndThrowsOnlyWhenAsked) {
  const std::u16string text = u"Hello";
  ZString string(ZStringBody::createFromUnicode(text.data(), text.size()));
  ASSERT_EQ(string.Length(), 6u);

  char16_t quiet[4] = {1, 1, 1, 1};
  EXPECT_NO_THROW(string.GetUnicode(quiet, 4, false));
  EXPECT_EQ(std::u16string(quiet), u"Hel");

  // n = 3 against Length 6 copies "He" and the 0, then throws the code compared below with
  // kErrBuffer's numeric value.
  char16_t told[3] = {1, 1, 1};
  try {
    string.GetUnicode(told, 3, true);
    FAIL() << "no exception";
  } catch (const TVErrException& error) {
    EXPECT_EQ(error.code(), 0x42554646u);
  }
  EXPECT_EQ(std::u16string(told), u"He");

  // n = 0 must write nothing and must not throw, even with throwIfShort set.
  char16_t untouched = u'z';
  string.GetUnicode(&untouched, 0, true);
  EXPECT_EQ(untouched, u'z');
}

TEST(ZStringTest, CopiesShareOneBody) {
  const std::u16string text = u"shared";
  ZString original(ZStringBody::createFromUnicode(text.data(), text.size()));
  ZString copy = original;
  // Equal unit pointers show both strings hold the same storage, not two copies of the text.
  EXPECT_EQ(copy.body().units(), original.body().units());
  EXPECT_EQ(textOf(copy), text);
}

// Pins both constants to numbers, the first character in the most significant byte.
TEST(ZStringTest, FourCharacterCodes) {
  EXPECT_EQ(kErrBuffer, 0x42554646u);
  EXPECT_EQ(kErrParameter, 0x5041524Du);
}

struct ConversionCase {
  const char* name;
  std::string bytes;
  uint32_t selector;  // 0: no selector
  std::u16string expected;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsOrGivesEmptyText) {
  const ConversionCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
  // Passes null when the case's selector is 0, so the no-selector path is run alongside explicit
  // codes.
  const ZStringBody body = ZStringBody::createFromMultibyte(bytes, c.bytes.size(), c.selector == 0 ? nullptr : &c.selector);
  EXPECT_EQ(std::u16string(body.view()), c.expected);
}

// Each invalid UTF-8 case expects empty text rather than a partial decode: "a\xC0\xAF" loses its
// valid 'a' too. The last case shows the system encoding reads the two UTF-8 bytes of é as two
// characters.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ConversionTest,
    ::testing::Values(
        ConversionCase{"Utf8Ascii", "abc", 1, u"abc"},
        ConversionCase{"Utf8TwoAndThreeBytes", "\xC3\xA9\xE6\x97\xA5", 1, u"\u00E9\u65E5"},
        ConversionCase{"Utf8SurrogatePair", "\xF0\x9F\x98\x80", 1, u"\U0001F600"},
        ConversionCase{"Utf8ByteOrderMarkKept", "\xEF\xBB\xBFx", 1, u"\uFEFFx"},
        ConversionCase{"Utf8Overlong", "a\xC0\xAF", 1, u""},
        ConversionCase{"Utf8OverlongThreeBytes", "\xE0\x80\xAF", 1, u""},
        ConversionCase{"Utf8EncodedSurrogate", "\xED\xA0\x80", 1, u""},
        ConversionCase{"Utf8AboveMaximum", "\xF4\x90\x80\x80", 1, u""},
        ConversionCase{"Utf8LoneContinuation", "a\x80", 1, u""},
        ConversionCase{"Utf8Truncated", "a\xE6\x97", 1, u""},
        ConversionCase{"SystemEncodingHighBytes", "\x80\x9F\xA0\xE9\xFF", 0, u"\u20AC\u0178\u00A0\u00E9\u00FF"},
        ConversionCase{"OtherSelectorIsSystemEncoding", "\x93x\x94", 7, u"\u201Cx\u201D"},
        ConversionCase{"SystemEncodingUndefinedByte", "ab\x81", 0, u""},
        ConversionCase{"SystemEncodingReadsUtf8AsTwoCharacters", "\xC3\xA9", 0, u"\u00C3\u00A9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  std::u16string units;
  std::string expected;
};

class Utf8EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8EncodeTest, Encodes) { EXPECT_EQ(encodeUtf8(GetParam().units), GetParam().expected); }

// The lone-surrogate cases expect EF BF BD, and StopsAtZero builds its string with an explicit
// size of 5 so the units after the 0 really reach encodeUtf8.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Utf8EncodeTest,
    ::testing::Values(EncodeCase{"Cjk", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
                      EncodeCase{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      EncodeCase{"LoneHighSurrogate", u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
                      EncodeCase{"LoneLowSurrogate", u"\xDC00", "\xEF\xBF\xBD"},
                      EncodeCase{"StopsAtZero", std::u16string(u"ab\0cd", 5), "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornik
