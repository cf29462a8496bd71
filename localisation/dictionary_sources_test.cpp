// The bundle's string tables as the build writes them: their form, their keys against the keys the
// code looks up, and the placeholders and escapes of their texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "localisation/dictionary.h"
#include "localisation/locale_matcher.h"
#include "localisation/text_codec.h"
#include "testing/temp_dir.h"

namespace vornik {
namespace {

using Table = std::map<std::string, std::string>;  // key name (after "/ZOV/") -> UTF-8 text

// The keys of the window, which looks its texts up through the same dictionary.
const char* const kWindowKeys[] = {
    "Title", "CancelButton", "RetryButton", "InstallPackage", "AuthProxyErrorLabel", "AuthProxyUsernameLabel",
    "AuthProxyPasswordLabel", "RememberCredentials", "AuthProxySubmitButton", "AuthProxyCancelButton",
    "EncounteredIssues", "ContactCustomerSupportText", "CustomerSupportLink", "CloseButton", "CancelConfirmYes",
    "CancelConfirmNo", "QuitConfirm", "UpdateConfirmYes", "LaterButton", "UpdateConfirm"};

std::string generatedPath(const std::string& locale) {
  // For example, "de_DE" maps to `<ZOV_DICTIONARY_DIR>/de_DE/stringTable.zdct`.
  return std::string(ZOV_DICTIONARY_DIR) + "/" + locale + "/stringTable.zdct";
}

// The entries of a generated table, read line by line from its UTF-16LE form.
Table readGenerated(const std::string& locale, std::string& problem) {
  const std::string bytes = zov::testing::readFile(generatedPath(locale));
  Table table;
  // The file must begin with FF FE and have an even length. Otherwise the loop below would read
  // `bytes[i + 1]` past the end.
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0 || bytes.size() % 2 != 0) {
    problem = "not UTF-16LE with a byte-order mark";
    return table;
  }
  std::u16string units;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  // The units are converted to UTF-8 so that `getline` and `std::regex` can work on bytes. Lines
  // split only at '\n', so a CR left before it makes the regex fail.
  std::istringstream lines(encodeUtf8(units));
  std::string line;
  // The key is made of ASCII letters and digits after "/ZOV/", and the text must contain no double
  // quote.
  const std::regex entry(R"re(^"\$\$\$/ZOV/([A-Za-z0-9]+)=([^"]*)"$)re");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) {
      problem = "line not a quoted entry: " + line;
      return table;
    }
    // If a key appears twice, the later line overwrites the earlier one in the map.
    table[match[1]] = match[2];
  }
  return table;
}

// The "$$$/ZOV/<key>" names in the code outside tests.
std::set<std::string> keysUsedByTheCode() {
  std::set<std::string> keys(std::begin(kWindowKeys), std::end(kWindowKeys));
  const std::regex key(R"(\$\$\$/ZOV/([A-Za-z0-9]+))");
  for (const auto& file : std::filesystem::recursive_directory_iterator(std::getenv("ZOV_SOURCE_DIR"))) {
    const std::string path = file.path().string();
    // Build output, git data, tests, this directory and test files are skipped, so that only keys
    // used by the shipped code are counted.
    if (!file.is_regular_file() || path.find("/build") != std::string::npos || path.find("/.git") != std::string::npos ||
        path.find("/tests/") != std::string::npos || path.find("/localisation/") != std::string::npos ||
        path.ends_with("_test.cpp")) {
      continue;
    }
    if (!path.ends_with(".cpp") && !path.ends_with(".h")) continue;
    const std::string text = zov::testing::readFile(path);
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it) keys.insert((*it)[1]);
  }
  keys.erase("Key");  // the form "$$$/ZOV/<key>" named in comments
  return keys;
}

std::vector<std::string> placeholders(const std::string& text) {
  std::vector<std::string> found;
  // Placeholders are read as pairs of "@#" markers. For example, "Hi @#name@# and @#n@#" gives
  // ["@#name@#", "@#n@#"], and an unpaired trailing "@#" is ignored.
  size_t start = text.find("@#");
  while (start != std::string::npos) {
    const size_t end = text.find("@#", start + 2);
    if (end == std::string::npos) break;
    found.push_back(text.substr(start, end + 2 - start));
    start = text.find("@#", end + 2);
  }
  return found;
}

class StringTableTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StringTableTest, KeysPlaceholdersAndEscapesMatchEnglish) {
  std::string problem;
  const Table english = readGenerated("en_US", problem);
  ASSERT_EQ(problem, "");
  const Table table = readGenerated(GetParam(), problem);
  ASSERT_EQ(problem, "");
  // Every key must exist in English, with the same placeholders in the same order. No text may
  // contain '\', '^' or "#{".
  for (const auto& [key, text] : table) {
    ASSERT_EQ(english.count(key), 1u) << "unknown key " << key;
    EXPECT_EQ(placeholders(text), placeholders(english.at(key))) << key;
    EXPECT_EQ(text.find_first_of("\\^"), std::string::npos) << key << ": escape character in " << text;
    EXPECT_EQ(text.find("#{"), std::string::npos) << key << ": escape in " << text;
  }
  for (const auto& [key, text] : english) EXPECT_EQ(table.count(key), 1u) << "missing key " << key;
  if (table.count("ErrorMessage") != 0) {
    // In every locale that has it, ErrorMessage must begin with a space.
    EXPECT_EQ(table.at("ErrorMessage").front(), ' ');
  }

  // The library reads the file as written: every entry is found with its text.
  Dictionary dictionary;
  std::ifstream input(generatedPath(GetParam()), std::ios::binary);
  dictionary.Read(input);
  for (const auto& [key, text] : table) {
    // The default "<missing>" comes back as that text when a key is absent, so the comparison
    // below then fails for that key.
    const ZString value = dictionary.Lookup("$$$/ZOV/" + key + "=<missing>");
    std::u16string units(value.Length(), u'\0');
    value.GetUnicode(units.data(), value.Length(), false);
    EXPECT_EQ(encodeUtf8(units), text) << key;
  }
}

// Each locale becomes the test's name suffix, for example
// `Locales/StringTableTest.KeysPlaceholdersAndEscapesMatchEnglish/de_DE`.
INSTANTIATE_TEST_SUITE_P(Locales, StringTableTest, ::testing::ValuesIn(supportedUiLocales()),
                         [](const auto& info) { return info.param; });

TEST(StringTablesTest, EnglishHasEveryKeyTheCodeUses) {
  std::string problem;
  const Table english = readGenerated("en_US", problem);
  ASSERT_EQ(problem, "");
  const std::set<std::string> used = keysUsedByTheCode();
  // A floor of 49 keys makes a scan that finds too few files fail, rather than pass with nothing
  // to check.
  EXPECT_GE(used.size(), 49u);
  for (const std::string& key : used) EXPECT_EQ(english.count(key), 1u) << "en_US lacks " << key;
}

TEST(StringTablesTest, VariantsCopyTheirBaseAndTheRestAreEnglish) {
  // The locales listed here have their own translations and must differ from English. Every other
  // locale must be byte-identical to its base: "es_MX" must match es_ES, "fr_CA" must match fr_FR,
  // and the rest must match en_US.
  const std::set<std::string> translated = {"de_DE", "en_US", "es_ES", "fr_FR", "ja_JP", "ru_RU", "zh_CN"};
  for (const std::string& locale : supportedUiLocales()) {
    if (translated.count(locale) != 0) {
      if (locale != "en_US") {
        EXPECT_NE(zov::testing::readFile(generatedPath(locale)), zov::testing::readFile(generatedPath("en_US"))) << locale;
      }
      continue;
    }
    const std::string language = locale.substr(0, 2);
    const std::string base = language == "es" ? "es_ES" : language == "fr" ? "fr_FR" : "en_US";
    EXPECT_EQ(zov::testing::readFile(generatedPath(locale)), zov::testing::readFile(generatedPath(base))) << locale;
  }
}

}  // namespace
}  // namespace vornik
