/*
 * Tests for the bootstrapper utilities, run in temporary folders. They cover removal edge cases
 * and the error code left behind, and the GUID's form. They check that private temp folders are
 * made under /tmp whatever TMPDIR says, and that support folders lie under rootPrefix or are
 * refused for an unusable prefix. Bundle resource lookup is checked on a test bundle.
 */
#include "bootstrapper/bootstrapper_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <set>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

TEST(BootstrapperUtilsTest, RemoveFileIfExistsWithEmptyPathSetsMinus80AndSucceeds) {
  int error = 0;
  EXPECT_TRUE(removeFileIfExists("", error));
  EXPECT_EQ(error, -80);
}

// The sentinel 1234 shows that a missing path leaves errorCode untouched.
TEST(BootstrapperUtilsTest, RemoveFileIfExistsOnAMissingFileLeavesTheErrorCode) {
  TempDir dir;
  int error = 1234;
  EXPECT_TRUE(removeFileIfExists(dir / "missing", error));
  EXPECT_EQ(error, 1234);
}

TEST(BootstrapperUtilsTest, RemoveFileIfExistsRemovesFilesAndFolders) {
  TempDir dir;
  writeFile(dir / "file", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  writeFile(dir / "folder/inner", "x");
  int error = 0;
  EXPECT_TRUE(removeFileIfExists(dir / "file", error));
  EXPECT_TRUE(removeFileIfExists(dir / "folder", error));
  EXPECT_FALSE(pathExists((dir / "file").c_str()));
  EXPECT_FALSE(pathExists((dir / "folder").c_str()));
  // Successful removals never write errorCode, so it stays 0.
  EXPECT_EQ(error, 0);
}

TEST(BootstrapperUtilsTest, PathExistsRefusesNull) {
  EXPECT_FALSE(pathExists(nullptr));
  EXPECT_TRUE(pathExists("/"));
}

// Positions 8, 13, 18 and 23 hold hyphens; every other character must be a hexadecimal digit that
// is not lower case.
TEST(BootstrapperUtilsTest, GuidIsUpperCaseCanonical) {
  std::string guid;
  ASSERT_TRUE(createGUIDString(guid));
  ASSERT_EQ(guid.size(), 36u);
  for (size_t i = 0; i < guid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(guid[i], '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(guid[i])) &&
                  !std::islower(static_cast<unsigned char>(guid[i])))
          << guid;
    }
  }
}

TEST(BootstrapperUtilsTest, UniqueTempPathIsAFreshPrivateFolderUnderTmpWhateverTmpdirSays) {
  // TMPDIR is saved and pointed at /var/tmp to show the result ignores it, then restored
  // afterwards (unset when it was empty or absent).
  std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    std::string path = "untouched";
    ASSERT_TRUE(createUniqueTempPath(path));
    EXPECT_EQ(path.rfind("/tmp/", 0), 0u) << path;
    // "/tmp/" is 5 characters and the GUID 36, so 41 in all.
    EXPECT_EQ(path.size(), 5u + 36u);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Mask 07777 keeps the special bits as well as the permissions, so the mode must be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    made.insert(path);
  }
  // Three calls must give three distinct folders.
  EXPECT_EQ(made.size(), 3u);
  for (const std::string& path : made) ::rmdir(path.c_str());
  if (saved.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", saved.c_str(), 1);
  std::string temp;
  ASSERT_TRUE(getTempFolderPath(temp));
  EXPECT_EQ(temp, "/tmp/");
}

TEST(BootstrapperUtilsTest, SupportFoldersLieInTheUtilitiesFolderUnderTheRootPrefix) {
  TempDir prefix;
  ScopedSettings settings("rootPrefix = " + prefix.path() + "\n");
  std::string ptv, nxd;
  ASSERT_TRUE(getPtvSupportFolder(ptv));
  ASSERT_TRUE(getNxdSupportFolder(nxd));
  // With this prefix, the utilities folder resolves to "opt" under it.
  EXPECT_EQ(ptv, prefix.path() + "/opt/Portivo");
  EXPECT_EQ(nxd, prefix.path() + "/opt/Tavix Nimbrel");
}

// A prefix that cannot be used gives no machine folder at all, never one at the real root.
TEST(BootstrapperUtilsTest, SupportFoldersOfAnUnusableRootPrefixAreNoFolders) {
  // A relative prefix and one that climbs out with ".." are both unusable; the outputs must become
  // "", not stay "untouched".
  for (const char* prefix : {"relative/root", "/tmp/../etc"}) {
    ScopedSettings settings(std::string("rootPrefix = ") + prefix + "\n");
    std::string ptv = "untouched", nxd = "untouched";
    EXPECT_FALSE(getPtvSupportFolder(ptv)) << prefix;
    EXPECT_FALSE(getNxdSupportFolder(nxd)) << prefix;
    EXPECT_EQ(ptv, "") << prefix;
    EXPECT_EQ(nxd, "") << prefix;
  }
}

TEST(BootstrapperUtilsTest, MakeDirectoryTreeCreatesParentsAndRefusesAFile) {
  TempDir dir;
  EXPECT_TRUE(makeDirectoryTree(dir / "a/b/c"));
  EXPECT_TRUE(pathExists((dir / "a/b/c").c_str()));
  writeFile(dir / "file", "x");
  // A file already at the path is not a folder, so the call fails.
  EXPECT_FALSE(makeDirectoryTree(dir / "file"));
}

TEST(BootstrapperUtilsTest, BundleResourcesAreFoundOnlyWhenPresent) {
  TestBundle bundle(TestBundle::kProductInfo, nullptr);
  std::string path = "untouched";
  EXPECT_TRUE(mainBundleResourcePath("productInfo", "xml", path));
  EXPECT_EQ(path, bundle.resources() + "/productInfo.xml");
  std::string missing = "untouched";
  // The bundle was made without a system check, so the lookup fails and leaves `missing` as it
  // was.
  EXPECT_FALSE(mainBundleResourcePath("systemCheck", "xml", missing));
  EXPECT_EQ(missing, "untouched");
}

}  // namespace
}  // namespace zov::testing
