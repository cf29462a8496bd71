#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// The locales that have a string table in the bundle, in the order that ties keep.
const std::vector<std::string>& supportedUiLocales();

// The default locale of a language-script form ("fr" -> "fr-FR"); "" when there is none.
std::string lookupDefaultLocale(std::string_view languageScript);

// The tokens of a preference text: runs of letters, digits, '-' and '_'.
std::vector<std::string> parseLocaleList(std::string_view text);

// Moves the first entry from `position` on that matches `text` (by full form when `exact`, else by
// language-script form) to `position`; 1 when one moved.
int moveMatchingLocales(std::vector<std::string>& supported, size_t position, std::string_view text, bool exact);
// Moves the matches of each preferred tag to the front, best first; the number moved.
int matchSupportedLocales(std::vector<std::string>& supported, const std::vector<std::string>& preferred);

// The preference text built from a locale ("fr_CA", the region source) and a language list.
std::string buildPreferenceText(const std::optional<std::string>& locale,
                                const std::optional<std::vector<std::string>>& languages);
// Reorders `supported` for the preferences of this process's environment; the number moved.
int selectBestLocale(std::vector<std::string>& supported);

}  // namespace vornik
