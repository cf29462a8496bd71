/*
 * Parameterised tests over each stage of locale choice: environment values to a preference text
 * (preferencesFromEnvironment and buildPreferenceText), text to tokens (parseLocaleList), tokens
 * to normalised tags (LocaleTag and the default table), and tokens to a reordered supported list
 * (matchSupportedLocales). Each case carries a name that becomes its test name. Tag and matching
 * cases list the exact front of the list or the exact forms, so a change in any normalisation rule
 * shows up as a named case.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "localisation/locale_matcher.h"
#include "localisation/locale_preferences.h"
#include "localisation/locale_tag.h"

namespace vornik {
namespace {

// preferences is fed to parseLocaleList as is. front is the expected moved prefix of
// supportedUiLocales after matching.
struct MatchCase {
  const char* name;
  std::string preferences;
  std::vector<std::string> front;  // the moved entries, in order
};

class LocaleMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Besides the count and the moved prefix, the test checks that the unmoved entries keep their
// original relative order. This holds because each move rotates a single entry forward.
TEST_P(LocaleMatchTest, MovesTheMatchesToTheFront) {
  std::vector<std::string> locales = supportedUiLocales();
  const int moved = matchSupportedLocales(locales, parseLocaleList(GetParam().preferences));
  ASSERT_EQ(moved, static_cast<int>(GetParam().front.size()));
  EXPECT_EQ(std::vector<std::string>(locales.begin(), locales.begin() + moved), GetParam().front);
  // The rest keep their order.
  std::vector<std::string> rest;
  for (const std::string& locale : supportedUiLocales()) {
    if (std::find(GetParam().front.begin(), GetParam().front.end(), locale) == GetParam().front.end()) rest.push_back(locale);
  }
  EXPECT_EQ(std::vector<std::string>(locales.begin() + moved, locales.end()), rest);
}

// Trace of "fr-CA;en-CA": fr-CA matches fr_CA exactly, the default fr-FR brings fr_FR, and loose
// "fr" matches pull fr_MA then fr_XM; en-CA has no exact match, the default gives en_US, then
// en_AE, en_GB, en_IL and en_XM follow in list order. "zh-HK" becomes zh-Hant, whose default is
// zh-TW. Bare "az" has languageScript "az-", which is not in the table.
INSTANTIATE_TEST_SUITE_P(
    Preferences, LocaleMatchTest,
    ::testing::Values(
        MatchCase{"FrenchCanadaThenEnglish", "fr-CA;en-CA",
                  {"fr_CA", "fr_FR", "fr_MA", "fr_XM", "en_US", "en_AE", "en_GB", "en_IL", "en_XM"}},
        MatchCase{"SimplifiedChinese", "zh-Hans", {"zh_CN"}},
        MatchCase{"HongKongReachesTraditional", "zh-HK", {"zh_TW"}},
        MatchCase{"LatinAmericanSpanish", "es-419", {"es_ES", "es_LA", "es_MX", "es_NA"}},
        MatchCase{"PortugalGivesBrazil", "pt-PT", {"pt_BR"}},
        MatchCase{"SwissGerman", "de-CH", {"de_DE"}},
        MatchCase{"GermanThenEnglish", "de;en", {"de_DE", "en_US", "en_AE", "en_GB", "en_IL", "en_XM"}},
        MatchCase{"UnderscoreTags", "ja_JP", {"ja_JP"}},
        MatchCase{"PosixSuffixFailsToParse", "en-US-POSIX", {}},
        MatchCase{"Empty", "", {}},
        MatchCase{"NorwegianNynorskMatchesNothing", "nn-NO", {}},
        MatchCase{"UnknownLanguage", "xx", {}},
        MatchCase{"BareAzeriHasNoDefault", "az", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// full and languageScript are checked even when parsing fails, because a failed parse leaves all
// fields empty.
struct TagCase {
  const char* name;
  std::string text;
  bool parses;
  std::string full;
  std::string languageScript;
};

class LocaleTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(LocaleTagTest, ParsesAndForms) {
  LocaleTag tag;
  EXPECT_EQ(tag.parse(GetParam().text), GetParam().parses);
  EXPECT_EQ(tag.fullForm(), GetParam().full);
  EXPECT_EQ(tag.languageScriptForm(), GetParam().languageScript);
}

// "az_AZ" gets no script, but az has script variants, so its forms keep an empty script: "az--AZ".
// In "zh-Hant-CN" the CN region forces Hans, and the full form drops the script because a region
// is present. In "en--US" the second '-' forms an empty token, which stops parsing successfully
// after "en". The non-ASCII case stops the same way after "de".
INSTANTIATE_TEST_SUITE_P(
    Tags, LocaleTagTest,
    ::testing::Values(TagCase{"LanguageRegion", "fr_CA", true, "fr-CA", "fr"},
                      TagCase{"CaseNormalised", "EN-us", true, "en-US", "en"},
                      TagCase{"ScriptTitleCase", "sr-latn-RS", true, "sr-Latn-RS", "sr-Latn"},
                      TagCase{"SerbianDefaultsToCyrillic", "sr", true, "sr-Cyrl", "sr-Cyrl"},
                      TagCase{"InuktitutDefaultsToSyllabics", "iu", true, "iu-Cans", "iu-Cans"},
                      TagCase{"AzeriWithoutScript", "az", true, "az-", "az-"},
                      TagCase{"AzeriRegionWithoutScript", "az_AZ", true, "az--AZ", "az-"},
                      TagCase{"ChineseRegionSetsScript", "zh-Hant-CN", true, "zh-CN", "zh-Hans"},
                      TagCase{"ChineseWithoutRegion", "zh-Hant", true, "zh-Hant", "zh-Hant"},
                      TagCase{"MongolianSingapore", "mn-SG", true, "mn-SG", "mn"},
                      TagCase{"ThreeDigitRegion", "es-419", true, "es-419", "es"},
                      TagCase{"DoubleSeparatorStops", "en--US", true, "en", "en"},
                      TagCase{"LeadingSeparator", "-en", true, "", ""},
                      TagCase{"OneLetterFails", "e", false, "", ""},
                      TagCase{"FiveLettersFail", "en-US-POSIX", false, "", ""},
                      TagCase{"ModifierFails", "de_DE@euro", false, "", ""},
                      TagCase{"NonAsciiIsASeparator", "de\xC3\xA9", true, "de", "de"},
                      TagCase{"Empty", "", true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "az-" is the language-script form of bare az and is not a key. zh gets its script from its own
// rule rather than from the variant list. The supported list has 31 entries.
TEST(LocaleTableTest, DefaultsAndScriptVariants) {
  EXPECT_EQ(lookupDefaultLocale("fr"), "fr-FR");
  EXPECT_EQ(lookupDefaultLocale("zh-Hant"), "zh-TW");
  EXPECT_EQ(lookupDefaultLocale("pt"), "pt-BR");
  EXPECT_EQ(lookupDefaultLocale("zu"), "zu-ZA");
  EXPECT_EQ(lookupDefaultLocale("az-"), "");
  EXPECT_EQ(lookupDefaultLocale("xx"), "");
  EXPECT_TRUE(languageHasScriptVariants("uz"));
  EXPECT_FALSE(languageHasScriptVariants("zh"));
  EXPECT_EQ(supportedUiLocales().size(), 31u);
}

// Every character other than a letter, digit, '-' or '_' splits, so '@' and spaces divide tokens
// and runs of separators give no empty tokens.
TEST(LocaleListTest, SplitsOnEverythingButTagCharacters) {
  EXPECT_EQ(parseLocaleList("fr-CA;en_CA;;  de,x@y"), (std::vector<std::string>{"fr-CA", "en_CA", "de", "x", "y"}));
  EXPECT_TRUE(parseLocaleList(";;").empty());
}

// environment stands for the process environment; a name missing from the map reads as unset.
struct PreferenceCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string expected;
};

class PreferenceTextTest : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(PreferenceTextTest, BuildsFromTheEnvironment) {
  const auto& environment = GetParam().environment;
  // Returns nullptr for a missing name, as getenv does. The c_str pointers stay valid because the
  // parameter map outlives the call.
  const LocalePreferences preferences = preferencesFromEnvironment([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(buildPreferenceText(preferences.locale, preferences.languages), GetParam().expected);
}

// LC_MESSAGES "ru_RU.KOI8-R" loses its codeset to give "ru_RU", which has an underscore and so
// gets no suffix. "de_DE@euro" yields "-DE@euro", not exactly three characters, so "de:en" stays
// "de;en". LC_ALL "POSIX" is the first variable set, so LANG is never read and only LANGUAGE "ja"
// remains.
INSTANTIATE_TEST_SUITE_P(
    Environments, PreferenceTextTest,
    ::testing::Values(
        PreferenceCase{"LanguageListWithRegion", {{"LANG", "fr_CA.UTF-8"}, {"LANGUAGE", "fr:en"}}, "fr-CA;en-CA"},
        PreferenceCase{"EntriesWithRegionKept", {{"LANG", "fr_CA.UTF-8"}, {"LANGUAGE", "fr:en:de-CH:pt_BR"}},
                       "fr-CA;en-CA;de-CH;pt_BR"},
        PreferenceCase{"LocaleAlone", {{"LANG", "de_DE.UTF-8"}}, "de_DE"},
        PreferenceCase{"LcAllBeforeLang", {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, "ja_JP"},
        PreferenceCase{"LcMessagesBeforeLang", {{"LANG", "de_DE"}, {"LC_MESSAGES", "ru_RU.KOI8-R"}}, "ru_RU"},
        PreferenceCase{"EmptyValuesAreUnset", {{"LC_ALL", ""}, {"LANG", "it_IT"}, {"LANGUAGE", ""}}, "it_IT"},
        PreferenceCase{"ModifierGivesNoRegion", {{"LANG", "de_DE.UTF-8@euro"}, {"LANGUAGE", "de:en"}}, "de;en"},
        PreferenceCase{"ThreeDigitRegionGivesNone", {{"LANG", "es_419.UTF-8"}, {"LANGUAGE", "es"}}, "es"},
        PreferenceCase{"CLocaleIsAbsent", {{"LANG", "C.UTF-8"}}, ""},
        PreferenceCase{"PosixLocaleKeepsLanguages", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}, {"LANGUAGE", "ja"}}, "ja"},
        PreferenceCase{"NonAsciiEntryLeftOut", {{"LANGUAGE", "fr:\xC3\xA9:de"}}, "fr;de"},
        PreferenceCase{"EmptyListEntriesDropped", {{"LANGUAGE", ":de::en:"}}, "de;en"},
        PreferenceCase{"Nothing", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornik
