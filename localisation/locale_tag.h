#pragma once

#include <string>
#include <string_view>

namespace vornik {

// A locale tag split into language, script and region, normalised ("zh", "Hans", "CN").
class LocaleTag {
 public:
  LocaleTag() = default;
  explicit LocaleTag(std::string_view text) { parse(text); }

  // Tokens of letters and digits, one separator after each; false (all fields cleared) when a token
  // fits no place. An empty text, or one cut by an empty token, parses as far as it goes.
  bool parse(std::string_view text);

  // Language, "-script" for script-variant languages (and "zh" without a region), "-region".
  std::string fullForm() const;
  // Language and, for script-variant languages and "zh", "-script".
  std::string languageScriptForm() const;
  static bool sameFullForm(const LocaleTag& a, const LocaleTag& b) { return a.fullForm() == b.fullForm(); }
  static bool sameLanguageScript(const LocaleTag& a, const LocaleTag& b) {
    return a.languageScriptForm() == b.languageScriptForm();
  }

  const std::string& language() const { return language_; }
  const std::string& script() const { return script_; }
  const std::string& region() const { return region_; }

 private:
  std::string language_;
  std::string script_;
  std::string region_;
};

// Languages whose script is part of a tag's identity.
bool languageHasScriptVariants(std::string_view language);

}  // namespace vornik
