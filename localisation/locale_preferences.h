#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornik {

// The user's locale preferences: the locale that gives the region ("fr_CA", codeset stripped,
// modifier kept) and the preferred languages, best first. Absent values stay empty.
struct LocalePreferences {
  std::optional<std::string> locale;
  std::optional<std::vector<std::string>> languages;
};

// From the environment: the first of LC_ALL, LC_MESSAGES and LANG that is set is the locale ("C" and
// "POSIX" count as absent); LANGUAGE, split on ':', is the language list, else the locale alone.
// Entries that are not ASCII are left out. `lookup` stands for getenv.
LocalePreferences preferencesFromEnvironment(const std::function<const char*(const char*)>& lookup = {});

}  // namespace vornik
