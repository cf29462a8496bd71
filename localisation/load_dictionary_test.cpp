// The core's dictionary loading over the real library and the bundle's generated string tables:
// the locale chosen from the environment, the fall-backs and their log lines, and the UTF-8 texts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/zov_utils.h"
#include "localisation/tests/binary_dictionary_writer.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

// The four variables that preferencesFromEnvironment reads. Clearing all of them means no value
// inherited from the shell can change which table a test expects.
constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// A bundle in a temporary folder holding copies of some of the built string tables, and an
// environment that names only the given locale variables; both restored afterwards.
class LoadDictionaryTest : public ::testing::Test {
 protected:
  // Each variable that is set is saved into saved_ before it is unset, so TearDown can restore it
  // even after a test has overwritten it.
  void SetUp() override {
    for (const char* name : kLocaleVariables) {
      const char* value = ::getenv(name);
      if (value != nullptr) saved_[name] = value;
      ::unsetenv(name);
    }
    // Points the bundle at the temporary folder, which is why the expected log lines name
    // tablePath(...) inside it.
    overrideMainBundlePath(bundle_.path());
  }
  // The override is cleared first. Then every variable is unset, and only those saved in SetUp are
  // set again, so a variable that was unset before the test stays unset even if the test set it.
  void TearDown() override {
    overrideMainBundlePath("");
    for (const char* name : kLocaleVariables) {
      ::unsetenv(name);
      if (saved_.count(name) != 0) ::setenv(name, saved_[name].c_str(), 1);
    }
  }

  // For example, tablePath("de_DE") is
  // <bundle>/Contents/Resources/Dictionary/de_DE/stringTable.zdct.
  std::string tablePath(const std::string& locale) const {
    return bundle_ / ("Contents/Resources/Dictionary/" + locale + "/stringTable.zdct");
  }
  // Copies a table built into the directory that ZOV_DICTIONARY_DIR names. The parent folders are
  // made first because copy_file does not create them, and with default options copy_file fails if
  // the target already exists, so each locale can be added once per test.
  void addLocale(const std::string& locale) {
    std::filesystem::create_directories(std::filesystem::path(tablePath(locale)).parent_path());
    std::filesystem::copy_file(std::string(ZOV_DICTIONARY_DIR) + "/" + locale + "/stringTable.zdct", tablePath(locale));
  }
  // Puts arbitrary bytes where a built table would be, for tests of damaged tables.
  void addFile(const std::string& locale, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(tablePath(locale)).parent_path());
    writeFile(tablePath(locale), bytes);
  }

  // The bundle root, removed with the fixture.
  TempDir bundle_{"zov-l10n-bundle"};
  // The log lines the tests search with contains, count and indexOf.
  LogCapture log_;
  // The values that were set before the test, by variable name. A name missing here was unset.
  std::map<std::string, std::string> saved_;
};

// With LANG de_DE and LANGUAGE "de:en", the preference text becomes "de-DE;en-DE", so de_DE moves
// ahead of en_US and its table is the one logged.
TEST_F(LoadDictionaryTest, GermanPreferenceReadsTheGermanTable) {
  addLocale("de_DE");
  addLocale("en_US");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LANGUAGE", "de:en", 1);
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  EXPECT_TRUE(log_.contains("INFO UI locale de_DE: dictionary " + tablePath("de_DE")));
  EXPECT_TRUE(log_.contains("DEBUG Dictionary reading successful."));
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"), "&Abbrechen");
  // The string literal is split after the hex escape because a \x escape keeps consuming hex
  // digits, and the 'e' of "en" would otherwise be read as part of it.
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CloseButton=&Close"), "&Schlie\xC3\x9F" "en");
  // A key found in no table gives the text after '='.
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/NotInAnyTable=English default"), "English default");
}

// The expected value is spelled as raw UTF-8 bytes. This checks the UTF-16 to UTF-8 conversion
// done on lookup.
TEST_F(LoadDictionaryTest, JapaneseTextsComeOutAsUtf8) {
  addLocale("ja_JP");
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"),
            "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB(&C)");
}

// "xx" parses as a language but matches no supported locale. English is read without the fallback
// warning, unlike the case below, where a matched locale's folder is missing.
TEST_F(LoadDictionaryTest, UnmatchedLanguageReadsEnglish) {
  addLocale("de_DE");
  addLocale("en_US");
  ::setenv("LANGUAGE", "xx", 1);
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  EXPECT_TRUE(log_.contains("INFO UI locale en_US: dictionary " + tablePath("en_US")));
  EXPECT_EQ(log_.count("WARN Error finding locale language dictionary file. Defaulting to english."), 0);
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"), "&Cancel");
}

// "fr" moves fr_FR to the front through the default table, but only en_US has a folder. The two
// warnings must be on consecutive log lines before English is read.
TEST_F(LoadDictionaryTest, MissingLocaleFolderFallsBackToEnglishWithTwoWarnings) {
  addLocale("en_US");
  ::setenv("LANGUAGE", "fr", 1);
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  const int first = log_.indexOf("WARN Error finding locale language dictionary file. Defaulting to english.");
  const int second = log_.indexOf("WARN Searching for en_US locale dictionary.");
  // indexOf is expected to be negative when the line is absent, so this stops the test before the
  // adjacency check compares against a missing line.
  ASSERT_GE(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(log_.contains("INFO UI locale en_US: dictionary " + tablePath("en_US")));
}

// With no table at all, loading fails and every key keeps the text after its '=', placeholders
// included.
TEST_F(LoadDictionaryTest, NoTableAtAllKeepsTheEnglishDefaults) {
  ::setenv("LANGUAGE", "de", 1);
  ZOVUtils utils;
  EXPECT_FALSE(utils.loadDictionary());
  EXPECT_TRUE(log_.contains("ERROR Error finding english dictionary file."));
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"), "&Cancel");
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/ErrorMessage= (Error code: @#<error string>@#)"),
            " (Error code: @#<error string>@#)");
}

// A damaged binary table keeps the entries before the damage; the rest show their defaults.
TEST_F(LoadDictionaryTest, TruncatedBinaryTableKeepsWhatWasRead) {
  using namespace vornik::testing;
  // Two groups are built: the first under the 16-bit cast of the CancelButton key's hash, the
  // second under 7. Cutting the last three bytes damages the end of the body, so the test expects
  // Cancel to be translated while Retry falls back to its default.
  const std::string table = writeV10({{static_cast<uint16_t>(vornik_private::hashDictionaryKey("/ZOV/CancelButton")),
                                       {{"/ZOV/CancelButton", host16(u"&Stop")}}},
                                      {7, {{"/ZOV/RetryButton", host16(u"&Again")}}}});
  addFile("en_US", table.substr(0, table.size() - 3));
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"), "&Stop");
  EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/RetryButton=&Retry"), "&Retry");
  EXPECT_EQ(log_.count("WARN Binary dictionary 1.0: malformed or truncated body; the entries read so far are kept."), 1);
  EXPECT_TRUE(log_.contains("DEBUG Dictionary reading successful."));
}

// LANG "../../../etc" has its first '.' at position 0, so stripping the codeset leaves an empty
// locale. The LANGUAGE tokens "x", "etc" and "passwd" either fail to parse or match nothing, so
// en_US under the bundle is read.
TEST_F(LoadDictionaryTest, LocaleVariablesNeverReachThePath) {
  addLocale("en_US");
  ::setenv("LANG", "../../../etc", 1);
  ::setenv("LANGUAGE", "../x:/etc/passwd", 1);
  ZOVUtils utils;
  EXPECT_TRUE(utils.loadDictionary());
  EXPECT_TRUE(log_.contains("INFO UI locale en_US: dictionary " + tablePath("en_US")));
}

// Without a window the call still succeeds and reports 72 for both directions.
TEST(ScreenResolutionTest, WithoutAWindowItIs72By72) {
  int horizontal = 0;
  int vertical = 0;
  EXPECT_TRUE(getMainScreenResolution(horizontal, vertical));
  EXPECT_EQ(horizontal, 72);
  EXPECT_EQ(vertical, 72);
}

}  // namespace
}  // namespace zov::testing
