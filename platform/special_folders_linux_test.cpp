#include "platform/special_folders_linux.h"

#include <gtest/gtest.h>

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

TEST(MachineFolderTest, KindsWithoutMachineFolderAreRefused) {
  EXPECT_FALSE(machineFolder(FolderKind::kDocuments, "").has_value());
}

TEST(UserFolderTest, KindsWithoutUserFolderAreRefused) {
  const UserAccount user{0, 0, "root", "/root"};
  EXPECT_FALSE(userFolder(FolderKind::kPreferences, user).has_value());
  EXPECT_FALSE(userFolder(FolderKind::kApplications, user).has_value());
}

TEST(UserFolderTest, RelativeHomeIsRefused) {
  const UserAccount user{0, 0, "root", "relative/home"};
  EXPECT_FALSE(userFolder(FolderKind::kDocuments, user).has_value());
}

}  // namespace
}  // namespace zov::platform
