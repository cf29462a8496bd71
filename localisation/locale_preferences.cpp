/*
 * Reads the locale preferences either through getenv or through a supplied lookup. The first of
 * LC_ALL, LC_MESSAGES and LANG that is non-empty decides the locale: its codeset is stripped, and
 * "C", "POSIX", empty or non-ASCII values leave the locale absent. LANGUAGE, split on ':', becomes
 * the language list, and when LANGUAGE is unset or empty the list holds the locale alone.
 */
#include "localisation/locale_preferences.h"

#include <cstdlib>

namespace vornik {
namespace {

// Also rejects control bytes below 0x20, not only bytes of 0x80 and above.
bool isAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// "de_DE.UTF-8@euro" -> "de_DE@euro".
std::string withoutCodeset(const std::string& locale) {
  // '@' is searched for only after the dot, so a modifier survives while the codeset between them
  // is cut.
  const size_t dot = locale.find('.');
  if (dot == std::string::npos) return locale;
  const size_t at = locale.find('@', dot);
  return locale.substr(0, dot) + (at == std::string::npos ? std::string() : locale.substr(at));
}

}  // namespace

LocalePreferences preferencesFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  // An empty lookup falls back to getenv, which is how the default argument reads the real
  // environment.
  const auto get = [&](const char* name) -> const char* { return lookup ? lookup(name) : std::getenv(name); };
  LocalePreferences preferences;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = get(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string locale = withoutCodeset(value);
    if (locale != "C" && locale != "POSIX" && !locale.empty() && isAscii(locale)) preferences.locale = locale;
    // The loop stops at the first non-empty variable even when its value is rejected, so
    // LC_ALL=POSIX hides a set LANG.
    break;
  }
  const char* languages = get("LANGUAGE");
  if (languages != nullptr && *languages != '\0') {
    std::vector<std::string> list;
    std::string text = languages;
    size_t start = 0;
    // The <= bound handles the part after the last ':' (or the whole text when there is none).
    // Afterwards start passes the size and the loop ends. Empty entries, as in ":de::en:", are
    // skipped.
    while (start <= text.size()) {
      size_t end = text.find(':', start);
      if (end == std::string::npos) end = text.size();
      std::string entry = text.substr(start, end - start);
      if (!entry.empty() && isAscii(entry)) list.push_back(std::move(entry));
      start = end + 1;
    }
    preferences.languages = std::move(list);
  } else if (preferences.locale) {
    // Only reached with LANGUAGE unset or empty; the accepted locale becomes the single language
    // entry.
    preferences.languages = std::vector<std::string>{*preferences.locale};
  }
  return preferences;
}

}  // namespace vornik
