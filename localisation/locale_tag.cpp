/*
 * Parses a locale tag with a small state table. State 0 accepts a two- or three-character
 * language; state 1 accepts a four-character script or a two- or three-character region; state 2,
 * after a script, accepts only a region; state 3 accepts nothing, so any further token fails.
 * After parsing, case is normalised and scripts implied by the language or region are filled in.
 * fullForm and languageScriptForm then render the fields that matching compares.
 */
#include "localisation/locale_tag.h"

#include <array>

namespace vornik {
namespace {

enum class Field { Language, Script, Region };

struct ParseRow {
  size_t length;
  int state;
  Field field;
  int next;
};

// Each row is (token length, current state, field filled, next state); a length and state pair
// with no row fails. For example, "sr-latn-RS" goes sr 0→1, latn 1→2 as script, RS 2→3 as region.
constexpr ParseRow kParseTable[] = {
    {2, 0, Field::Language, 1}, {3, 0, Field::Language, 1}, {2, 2, Field::Region, 3}, {3, 2, Field::Region, 3},
    {2, 1, Field::Region, 3},   {3, 1, Field::Region, 3},   {4, 1, Field::Script, 2}};

// ASCII only: the process locale must not change how a tag reads.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares whole strings, so an empty value matches none of the options.
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) {
    if (value == option) return true;
  }
  return false;
}

}  // namespace

bool languageHasScriptVariants(std::string_view language) {
  return isOneOf(language, {"az", "bs", "ha", "iu", "sr", "tg", "uz"});
}

bool LocaleTag::parse(std::string_view text) {
  language_.clear();
  script_.clear();
  region_.clear();
  int state = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = position;
    while (end < text.size() && isAsciiAlnum(text[end])) ++end;
    // An empty token, from a doubled or leading separator or a byte that is not alphanumeric, ends
    // parsing successfully with the fields read so far.
    if (end == position) break;
    const std::string_view token = text.substr(position, end - position);
    const ParseRow* row = nullptr;
    for (const ParseRow& candidate : kParseTable) {
      if (candidate.length == token.size() && candidate.state == state) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) {
      language_.clear();
      script_.clear();
      region_.clear();
      return false;
    }
    std::string& field = row->field == Field::Language ? language_ : row->field == Field::Script ? script_ : region_;
    field.assign(token);
    state = row->next;
    // Exactly one byte is skipped, whatever it is, so a second separator produces the empty token
    // that stops the loop.
    position = end + 1;  // one separator, whatever it is
  }
  for (char& c : language_) c = lower(c);
  for (size_t i = 0; i < script_.size(); ++i) script_[i] = i == 0 ? upper(script_[i]) : lower(script_[i]);
  for (char& c : region_) c = upper(c);

  // The Cyrl and Cans defaults apply only when no script was given. The zh, mn, pa and ha region
  // rules below replace even an explicit script, so "zh-Hant-CN" ends as Hans.
  if (script_.empty() && isOneOf(language_, {"sr", "tg", "uz"})) script_ = "Cyrl";
  if (script_.empty() && language_ == "iu") script_ = "Cans";
  if (language_ == "zh") {
    if (isOneOf(region_, {"CN", "SG"})) script_ = "Hans";
    if (isOneOf(region_, {"TW", "HK", "MO"})) script_ = "Hant";
  } else if (language_ == "mn") {
    if (region_ == "CN") script_ = "Mong";
    if (region_ == "SG") script_ = "Cyrl";
  } else if (language_ == "pa") {
    if (region_ == "PK") script_ = "Arab";
    if (region_ == "IN") script_ = "Guru";
  } else if (language_ == "ha") {
    if (isOneOf(region_, {"GH", "NE"})) script_ = "Latn";
  }
  return true;
}

std::string LocaleTag::fullForm() const {
  std::string form = language_;
  // zh gets its script in the full form only without a region, since the region already decides
  // it. A script-variant language with no script renders a bare '-', as in "az-" or "az--AZ".
  if (languageHasScriptVariants(language_) || (language_ == "zh" && region_.empty())) form += "-" + script_;
  if (!region_.empty()) form += "-" + region_;
  return form;
}

std::string LocaleTag::languageScriptForm() const {
  std::string form = language_;
  if (languageHasScriptVariants(language_) || language_ == "zh") form += "-" + script_;
  return form;
}

}  // namespace vornik
