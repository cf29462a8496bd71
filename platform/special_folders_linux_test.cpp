/*
 * Table-driven tests for bundleOrExecutable and machineFolderPath, plus single checks that
 * documents have no machine-wide folder and that only application support and documents have
 * per-user subfolders. Each table row carries its own name, which the instantiation's name
 * generator turns into the test name.
 */
#include "platform/special_folders_linux.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace zov::platform {
namespace {

struct BundleCase {
  const char* name;
  const char* executable;
  const char* expected;
};

// Named by its row, so test names stay readable.
void PrintTo(const BundleCase& c, std::ostream* out) { *out << c.name; }

class BundleOrExecutableTest : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleOrExecutableTest, BundleOnlyForContentsMacOS) {
  EXPECT_EQ(bundleOrExecutable(GetParam().executable), GetParam().expected);
}

// The rows cover the one accepted shape and its near misses: an extra folder below MacOS,
// lower-case names, a tail not preceded by a folder boundary, a tail directly at the root, and a
// path without any slash. Every near miss comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleOrExecutableTest,
    ::testing::Values(
        BundleCase{"Bundle", "/opt/x/ZOV.app/Contents/MacOS/ZOV", "/opt/x/ZOV.app"},
        BundleCase{"BundleNameWithSpaces", "/tmp/a b/Install NXD.app/Contents/MacOS/ZOV",
                   "/tmp/a b/Install NXD.app"},
        BundleCase{"BareExecutable", "/usr/bin/zov", "/usr/bin/zov"},
        BundleCase{"DeeperThanMacOS", "/opt/x.app/Contents/MacOS/bin/ZOV",
                   "/opt/x.app/Contents/MacOS/bin/ZOV"},
        BundleCase{"OtherCase", "/opt/x.app/contents/macos/ZOV", "/opt/x.app/contents/macos/ZOV"},
        BundleCase{"TailWithoutFolderBoundary", "/opt/xContents/MacOS/ZOV", "/opt/xContents/MacOS/ZOV"},
        BundleCase{"BundleAtRootStaysExecutable", "/Contents/MacOS/ZOV", "/Contents/MacOS/ZOV"},
        BundleCase{"NoSlash", "ZOV", "ZOV"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  const char* prefix;
  std::optional<std::string> expected;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.name; }

class MachineFolderPathTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(MachineFolderPathTest, PrefixMustBeAbsoluteWithoutDotDot) {
  EXPECT_EQ(machineFolderPath(FolderKind::kApplicationSupport, GetParam().prefix), GetParam().expected);
}

// Application support maps to /var/lib, so each accepted prefix shows up with that suffix: an
// empty prefix gives "/var/lib", and "/srv/x//" loses its trailing slashes first. Relative
// prefixes and '..' components give nullopt, while dots inside a name are kept.
INSTANTIATE_TEST_SUITE_P(Prefixes, MachineFolderPathTest,
                         ::testing::Values(PrefixCase{"None", "", "/var/lib"},
                                           PrefixCase{"Absolute", "/srv/x", "/srv/x/var/lib"},
                                           PrefixCase{"TrailingSlashes", "/srv/x//", "/srv/x/var/lib"},
                                           PrefixCase{"Relative", "srv/x", std::nullopt},
                                           PrefixCase{"DotDotInside", "/srv/../etc", std::nullopt},
                                           PrefixCase{"DotDotAtTheEnd", "/srv/..", std::nullopt},
                                           PrefixCase{"DotsInAName", "/srv/x..y", "/srv/x..y/var/lib"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineFolderPathTest, KindsWithoutMachineFolderAreRefused) {
  // The empty prefix is valid, so the nullopt here comes only from the kind.
  EXPECT_FALSE(machineFolderPath(FolderKind::kDocuments, "").has_value());
}

TEST(UserSubfolderTest, OnlySupportAndDocumentsAreTheUsers) {
  EXPECT_STREQ(userSubfolder(FolderKind::kApplicationSupport), ".local/share");
  EXPECT_STREQ(userSubfolder(FolderKind::kDocuments), "Documents");
  // Preferences and applications exist only machine-wide.
  EXPECT_EQ(userSubfolder(FolderKind::kPreferences), nullptr);
  EXPECT_EQ(userSubfolder(FolderKind::kApplications), nullptr);
}

}  // namespace
}  // namespace zov::platform
