/*
 * Orders the supported UI locales for a user's preferences. A locale and a language list are
 * joined into a ';' text, the text is split into tokens, and each token in turn moves matching
 * entries to the front of the list. Within a token, the passes go by closeness: exact full form,
 * exact language-script form, the language's default locale, then every entry sharing the
 * language-script form. A running position marks the end of the moved prefix, so later tokens only
 * place entries behind earlier ones. Both tables are function-local statics built on first use.
 */
#include "localisation/locale_matcher.h"

#include <algorithm>
#include <map>

#include "localisation/locale_preferences.h"
#include "localisation/locale_tag.h"

namespace vornik {
namespace {

// Keys are language-script forms as LocaleTag renders them, for example "zh-Hans" or "sr-Cyrl".
// std::less<> lets find take a string_view without building a string. Values are full forms that
// are matched exactly against supported entries, whose '_' reads as a separator when parsed.
const std::map<std::string, std::string, std::less<>>& defaultLocaleTable() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"af", "af-ZA"},   {"am", "am-ET"},   {"ar", "ar-SA"},   {"arn", "arn-CL"}, {"as", "as-IN"},
      {"az-Cyrl", "az-Cyrl-AZ"}, {"az-Latn", "az-Latn-AZ"}, {"ba", "ba-RU"},   {"be", "be-BY"},
      {"bg", "bg-BG"},   {"bn", "bn-IN"},   {"bo", "bo-CN"},   {"br", "br-FR"},   {"bs-Cyrl", "bs-Cyrl-BA"},
      {"bs-Latn", "bs-Latn-BA"}, {"ca", "ca-ES"},   {"co", "co-FR"},   {"cs", "cs-CZ"},   {"cy", "cy-GB"},
      {"da", "da-DK"},   {"de", "de-DE"},   {"dsb", "dsb-DE"}, {"dv", "dv-MV"},   {"el", "el-GR"},
      {"en", "en-US"},   {"es", "es-ES"},   {"et", "et-EE"},   {"eu", "eu-ES"},   {"fa", "fa-IR"},
      {"fi", "fi-FI"},   {"fil", "fil-PH"}, {"fo", "fo-FO"},   {"fr", "fr-FR"},   {"fy", "fy-NL"},
      {"ga", "ga-IE"},   {"gd", "gd-GB"},   {"gl", "gl-ES"},   {"gsw", "gsw-FR"}, {"gu", "gu-IN"},
      {"ha-Latn", "ha-Latn-NG"}, {"he", "he-IL"},   {"hi", "hi-IN"},   {"hr", "hr-HR"},   {"hsb", "hsb-DE"},
      {"hu", "hu-HU"},   {"hy", "hy-AM"},   {"id", "id-ID"},   {"ig", "ig-NG"},   {"ii", "ii-CN"},
      {"is", "is-IS"},   {"it", "it-IT"},   {"iu-Cans", "iu-Cans-CA"}, {"iu-Latn", "iu-Latn-CA"},
      {"ja", "ja-JP"},   {"ka", "ka-GE"},   {"kk", "kk-KZ"},   {"kl", "kl-GL"},   {"km", "km-KH"},
      {"kn", "kn-IN"},   {"ko", "ko-KR"},   {"kok", "kok-IN"}, {"ky", "ky-KG"},   {"lb", "lb-LU"},
      {"lo", "lo-LA"},   {"lt", "lt-LT"},   {"lv", "lv-LV"},   {"mi", "mi-NZ"},   {"mk", "mk-MK"},
      {"ml", "ml-IN"},   {"mn", "mn-CN"},   {"moh", "moh-CA"}, {"mr", "mr-IN"},   {"ms", "ms-MY"},
      {"mt", "mt-MT"},   {"nb", "nb-NO"},   {"ne", "ne-NP"},   {"nl", "nl-NL"},   {"nn", "nn-NO"},
      {"nso", "nso-ZA"}, {"oc", "oc-FR"},   {"or", "or-IN"},   {"pa", "pa-IN"},   {"pl", "pl-PL"},
      {"prs", "prs-AF"}, {"ps", "ps-AF"},   {"pt", "pt-BR"},   {"qut", "qut-GT"}, {"quz", "quz-BO"},
      {"rm", "rm-CH"},   {"ro", "ro-RO"},   {"ru", "ru-RU"},   {"rw", "rw-RW"},   {"sa", "sa-IN"},
      {"sah", "sah-RU"}, {"se", "se-NO"},   {"si", "si-LK"},   {"sk", "sk-SK"},   {"sl", "sl-SI"},
      {"sma", "sma-NO"}, {"smj", "smj-NO"}, {"smn", "smn-FI"}, {"sms", "sms-FI"}, {"sq", "sq-AL"},
      {"sr-Cyrl", "sr-Cyrl-CS"}, {"sr-Latn", "sr-Latn-CS"}, {"sv", "sv-SE"},   {"sw", "sw-KE"},
      {"syr", "syr-SY"}, {"ta", "ta-IN"},   {"te", "te-IN"},   {"tg-Cyrl", "tg-Cyrl-TJ"}, {"th", "th-TH"},
      {"tk", "tk-TM"},   {"tn", "tn-ZA"},   {"tr", "tr-TR"},   {"tt", "tt-RU"},   {"tzm", "tzm-DZ"},
      {"ug", "ug-CN"},   {"uk", "uk-UA"},   {"ur", "ur-PK"},   {"uz-Cyrl", "uz-Cyrl-UZ"}, {"uz-Latn", "uz-Latn-UZ"},
      {"vi", "vi-VN"},   {"wo", "wo-SN"},   {"xh", "xh-ZA"},   {"yo", "yo-NG"},   {"zh-Hans", "zh-CN"},
      {"zh-Hant", "zh-TW"}, {"zu", "zu-ZA"}};
  return table;
}

// '-' and '_' count as token characters, so "fr-CA" and "en_CA" each stay a single token.
bool isTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Besides naming the tables, the order settles ties. Loose matches move in this order, so for "en"
// the entries go en_AE, en_GB, en_IL, en_XM after any closer match.
const std::vector<std::string>& supportedUiLocales() {
  static const std::vector<std::string> locales = {
      "cs_CZ", "da_DK", "de_DE", "en_AE", "en_GB", "en_IL", "en_US", "en_XM", "es_ES", "es_LA", "es_MX",
      "es_NA", "fi_FI", "fr_CA", "fr_FR", "fr_MA", "fr_XM", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO",
      "nl_NL", "pl_PL", "pt_BR", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW"};
  return locales;
}

// Unknown forms give "". For example, "az-" (az without a script) and "xx" both have no default.
std::string lookupDefaultLocale(std::string_view languageScript) {
  const auto& table = defaultLocaleTable();
  const auto found = table.find(languageScript);
  return found == table.end() ? std::string() : found->second;
}

// The first inner loop skips separators and the second takes a run of token characters. The i >
// start check drops the empty run left by trailing separators, so "fr-CA;;de;" gives ["fr-CA",
// "de"].
std::vector<std::string> parseLocaleList(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !isTokenCharacter(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && isTokenCharacter(text[i])) ++i;
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

// Nothing moves once position reaches the end of the list. The text is re-parsed so it compares in
// the same normalised form as the entries. std::rotate takes only the first match, moves it to
// position and shifts the entries between one step back. For example, [a, b, c] with position 0
// and a match at 2 becomes [c, a, b].
int moveMatchingLocales(std::vector<std::string>& supported, size_t position, std::string_view text, bool exact) {
  if (supported.size() <= position) return 0;
  const LocaleTag target(text);
  const std::string wanted = exact ? target.fullForm() : target.languageScriptForm();
  for (size_t i = position; i < supported.size(); ++i) {
    const LocaleTag entry(supported[i]);
    if ((exact ? entry.fullForm() : entry.languageScriptForm()) != wanted) continue;
    std::rotate(supported.begin() + static_cast<std::ptrdiff_t>(position), supported.begin() + static_cast<std::ptrdiff_t>(i),
                supported.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return 1;
  }
  return 0;
}

// position counts the entries moved so far, and every search starts there. So an entry moved for
// an earlier token is never matched again, and a repeated preference moves nothing.
int matchSupportedLocales(std::vector<std::string>& supported, const std::vector<std::string>& preferred) {
  size_t position = 0;
  // Each token runs four passes. The first three move at most one entry each; the last repeats
  // until no entry with the same language-script form remains, so "es-419" gives es_ES by default,
  // then es_LA, es_MX and es_NA.
  for (const std::string& token : preferred) {
    const LocaleTag tag(token);
    const std::string full = tag.fullForm();
    const std::string languageScript = tag.languageScriptForm();
    position += static_cast<size_t>(moveMatchingLocales(supported, position, full, true));
    position += static_cast<size_t>(moveMatchingLocales(supported, position, languageScript, true));
    const std::string fallback = lookupDefaultLocale(languageScript);
    // A language with no default, such as bare az, skips this pass.
    if (!fallback.empty()) position += static_cast<size_t>(moveMatchingLocales(supported, position, fallback, true));
    while (moveMatchingLocales(supported, position, languageScript, false) != 0) ++position;
  }
  return static_cast<int>(position);
}

// The suffix is "-" plus the text after the first '_' of the locale, kept only when it is exactly
// two ASCII letters. "fr_CA" gives "-CA", while "de_DE@euro" gives "-DE@euro" and "es_419" gives
// "-419", and both of those are dropped.
std::string buildPreferenceText(const std::optional<std::string>& locale,
                                const std::optional<std::vector<std::string>>& languages) {
  std::string suffix;
  if (locale) {
    std::string candidate = *locale;
    const size_t underscore = candidate.find('_');
    if (underscore != std::string::npos) candidate = "-" + candidate.substr(underscore + 1);
    if (candidate.size() == 3 && isAsciiLetter(candidate[1]) && isAsciiLetter(candidate[2])) suffix = candidate;
  }
  std::string text;
  // With no language list the result is "", even when a locale is present.
  if (!languages) return text;
  for (const std::string& entry : *languages) {
    if (!text.empty()) text += ";";
    text += entry;
    // Only a bare two- or three-character entry takes the suffix: "en" with locale fr_CA becomes
    // "en-CA". Entries such as "de-CH" or "pt_BR" are kept as written.
    if ((entry.size() == 2 || entry.size() == 3) && entry.find_first_of("-_") == std::string::npos) text += suffix;
  }
  return text;
}

// Reads the real environment, since no lookup is passed.
int selectBestLocale(std::vector<std::string>& supported) {
  const LocalePreferences preferences = preferencesFromEnvironment();
  return matchSupportedLocales(supported, parseLocaleList(buildPreferenceText(preferences.locale, preferences.languages)));
}

}  // namespace vornik
