/*
 * Tests Settings in two parts. The text tests cover trimming, comments, CRLF, splitting on the
 * first '=', later lines winning, the flag words and the order and wording of warnings. The file
 * tests cover refusals: a FIFO without blocking, a device, an oversized file, and, as root, loose
 * permissions, a foreign owner, a symbolic link and falling back to defaults through ZOV_CONFIG.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace zov::platform {
namespace {

using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::writeFile;

TEST(SettingsText, ParsesKeysValuesCommentsAndBlanks) {
  // "noEquals" and "=novalue" only draw warnings and store nothing, "empty=" stores an empty
  // string, and the CR of the CRLF line is trimmed away.
  const Settings s = Settings::fromText(
      "# comment\n"
      "\n"
      "  rootPrefix =  /tmp/scratch  \n"
      "caFile=/etc/ca.pem\r\n"
      "noEquals\n"
      "=novalue\n"
      "empty=\n"
      "url=https://h/p?a=b\n");
  EXPECT_EQ(s.getOr("rootPrefix", ""), "/tmp/scratch");
  EXPECT_EQ(s.getOr("caFile", ""), "/etc/ca.pem");
  EXPECT_EQ(s.get("empty"), std::optional<std::string>(""));
  EXPECT_EQ(s.getOr("url", ""), "https://h/p?a=b");  // only the first '=' splits
  EXPECT_FALSE(s.get("noEquals").has_value());
  // "=novalue" has an empty key, so nothing is stored under "".
  EXPECT_FALSE(s.get("").has_value());
  EXPECT_EQ(s.getOr("missing", "dflt"), "dflt");
}

TEST(SettingsText, LaterLineWins) {
  EXPECT_EQ(Settings::fromText("a=1\na=2\n").getOr("a", ""), "2");
}

struct BoolCase {
  const char* name;
  const char* text;
  bool fallback;
  bool expected;
};

class SettingsBool : public ::testing::TestWithParam<BoolCase> {};

TEST_P(SettingsBool, ReadsFlag) {
  const BoolCase& c = GetParam();
  EXPECT_EQ(Settings::fromText(c.text).getBool("flag", c.fallback), c.expected);
}

// "garbage" shows an unknown word falling back, here to true; "missing" shows an absent key doing
// the same.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsBool,
    ::testing::Values(BoolCase{"one", "flag=1", false, true}, BoolCase{"true", "flag=true", false, true},
                      BoolCase{"on", "flag=on", false, true}, BoolCase{"zero", "flag=0", true, false},
                      BoolCase{"off", "flag=off", true, false}, BoolCase{"garbage", "flag=maybe", true, true},
                      BoolCase{"missing", "other=1", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsText, UnparsableLinesAndUnusableValuesAreWarnedByLineAndKey) {
  const Settings settings = Settings::fromText(
      "# comment\ncaFile = /x.pem\njust words\n = no key\nrootPrefix = relative/root\nelevation = maybe\n"
      "pdmMaxAssetSize = lots\nrefuseCaseSensitiveVolumes = perhaps\n");
  EXPECT_EQ(settings.warnings(),
            (std::vector<std::string>{
                "line 3 ignored: not a key = value line", "line 4 ignored: not a key = value line",
                "elevation = \"maybe\" cannot be used: not auto, pkexec or sudo (auto is used)",
                "pdmMaxAssetSize = \"lots\" cannot be used: not a number",
                "refuseCaseSensitiveVolumes = \"perhaps\" cannot be used: neither on nor off (off is used)",
                "rootPrefix = \"relative/root\" cannot be used: not an absolute path without \"..\" (no "
                "machine-wide folder is available)"}));
  // A warned-about line does not stop the lines after it from being stored.
  EXPECT_EQ(settings.getOr("caFile", ""), "/x.pem");
  // Valid values for the checked keys produce no warnings at all.
  EXPECT_TRUE(Settings::fromText("rootPrefix = /srv/zov\nelevation = sudo\npdmMaxAssetSize = 100\n")
                  .warnings()
                  .empty());
}

// A file that is no regular file is refused before anything is read from it: a FIFO would block
// the process for ever, a device could be anything.
TEST(SettingsFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir / "settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::string error;
  std::optional<Settings> loaded;
  // fromFile runs on its own thread, so a blocking open would stall only that thread and the test
  // could still report it.
  std::thread reader([&] {
    loaded = Settings::fromFile(fifo, &error);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool returned = done.load();
  // Unblock a reader that waits in open, whatever happened.
  if (!returned) UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  reader.join();
  EXPECT_TRUE(returned) << "opening the FIFO waited for a writer";
  EXPECT_FALSE(loaded.has_value());
  // This exact text shows that fstat's check refused the FIFO, rather than open failing.
  EXPECT_EQ(error, "not a regular file");
}

TEST(SettingsFile, RefusesADevice) {
  std::string error;
  // Reading /dev/zero would never reach end of file, so only the check before reading lets this
  // return.
  EXPECT_FALSE(Settings::fromFile("/dev/zero", &error).has_value());
  EXPECT_EQ(error, "not a regular file");
}

TEST(SettingsFile, RefusesAnOversizedFile) {
  TempDir dir;
  const std::string path = dir / "big.conf";
  // The line "caFile = /x.pem\n" is 16 bytes, so the file exceeds kMaxFileSize by 16 and the fstat
  // size check refuses it.
  writeFile(path, "caFile = /x.pem\n" + std::string(Settings::kMaxFileSize, '#'), 0600);
  std::string error;
  EXPECT_FALSE(Settings::fromFile(path, &error).has_value());
  EXPECT_EQ(error, "larger than " + std::to_string(Settings::kMaxFileSize) + " bytes");
}

// Tests run as root: the file of ZOV_CONFIG must then be root's and closed to others.
class SettingsFileAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root branch of trustedFile, with its stricter owner and group-write rules, is taken only
    // when the effective uid is 0.
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
  }
  TempDir dir_;
};

TEST_F(SettingsFileAsRoot, HonoursPrivateRootFile) {
  ScopedSettings settings("caFile=/x.pem\n");
  // setting() reads through Settings::current(), so this passes only if that snapshot holds the
  // text given to ScopedSettings.
  EXPECT_EQ(setting("caFile"), "/x.pem");
}

TEST_F(SettingsFileAsRoot, IgnoresGroupWritableFile) {
  const std::string path = dir_ / "open.conf";
  // The file is root's own, so only the group-write bit of 0664 causes the refusal.
  writeFile(path, "caFile=/evil.pem\n", 0664);
  std::string error;
  EXPECT_FALSE(Settings::fromFile(path, &error).has_value());
  EXPECT_EQ(error, "writable by group or others");
}

TEST_F(SettingsFileAsRoot, IgnoresFileOwnedByAnotherUser) {
  const std::string path = dir_ / "theirs.conf";
  writeFile(path, "caFile=/evil.pem\n", 0600);
  // Any owner other than root fails here, and the owner is checked before the mode.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(Settings::fromFile(path, &error).has_value());
  EXPECT_EQ(error, "not owned by root");
}

TEST_F(SettingsFileAsRoot, DoesNotFollowSymbolicLink) {
  const std::string target = dir_ / "real.conf";
  writeFile(target, "caFile=/x.pem\n", 0600);
  const std::string link = dir_ / "link.conf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  // The error text is strerror's for the failed open, so only the refusal itself is asserted.
  EXPECT_FALSE(Settings::fromFile(link, &error).has_value());
}

TEST_F(SettingsFileAsRoot, IgnoredFileLeavesDefaults) {
  const std::string path = dir_ / "open.conf";
  writeFile(path, "caFile=/evil.pem\n", 0666);
  ::setenv("ZOV_CONFIG", path.c_str(), 1);
  // current() caches its snapshot, so reload is needed to see the 0666 file refused and the
  // defaults applied.
  Settings::reload();
  EXPECT_EQ(setting("caFile", "none"), "none");
  ::unsetenv("ZOV_CONFIG");
  // Unsetting ZOV_CONFIG and reloading puts the default-path settings back for later tests.
  Settings::reload();
}

}  // namespace
}  // namespace zov::platform
