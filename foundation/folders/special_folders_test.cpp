/*
 * Checks the special-folder table against a scratch machine prefix and scratch homes, running as
 * root like an installer. The fixture builds FolderRoots with an unprivileged console user and the
 * process's own account. Parameterised suites cover every id in the table, links planted below the
 * user's home, and lookups that fail. The remaining cases cover owners and modes, the umask,
 * relative and overlong prefixes, the settings file, and how the running application is found. For
 * a bundle, the binary copies itself into a bundle layout and reruns, and a static initializer
 * answers in the child before any test starts.
 */
#include "foundation/folders/special_folders.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console_user.h"
#include "platform/special_folders_linux.h"
#include "testing/temp_dir.h"

// The child spawned by the bundle test gets this environment plus one extra variable.
extern char** environ;

namespace qubo {
namespace {

namespace fs = std::filesystem;
using zov::platform::FolderRoots;
using zov::platform::UserAccount;
using zov::testing::TempDir;

// When this executable runs with ZOV_PRINT_RUNNING_APP set, it only writes ids 15 and 16 to the
// named file and exits: the bundle test runs a copy of it from inside a bundle.
const bool kPrintedRunningApplication = [] {
  const char* output = std::getenv("ZOV_PRINT_RUNNING_APP");
  if (output == nullptr) return false;
  std::string application, parent;
  const bool ok = getSpecialFolderPath(15, application) && getSpecialFolderPath(16, parent);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before std::_Exit, which runs no destructors. Exit code 3 tells the parent that a
  // lookup failed.
  std::ofstream(output) << application << "\n" << parent << "\n";
  std::_Exit(ok ? 0 : 3);
}();

struct stat statOf(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a planted link reports its own owner, not its target's.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that happens to contain `from` is
  // not expanded again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A scratch machine root, a console user (the unprivileged test account) with a scratch home, and
// the process's own account with another scratch home.
class SpecialFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests chown folders and check that folders made for the console user end up owned by
    // that user, which needs root.
    ASSERT_EQ(::geteuid(), 0u) << "the folder tests run as root, like the elevated installer";
    const auto tester = zov::platform::lookupUser(std::string("zovtest"));
    ASSERT_TRUE(tester) << "run scripts/setup-test-env.sh";
    consoleHome_ = scratch_ / "home/zovtest";
    ownHome_ = scratch_ / "root-home";
    fs::create_directories(consoleHome_);
    fs::create_directories(ownHome_);
    // The home belongs to the test account with mode 0750, as in a real home, so the user-folder
    // checks run against a folder root does not own.
    ASSERT_EQ(::chown(consoleHome_.c_str(), tester->uid, tester->gid), 0);
    ASSERT_EQ(::chmod(consoleHome_.c_str(), 0750), 0);
    tester_ = *tester;
    roots_.rootPrefix = prefix_.path();
    roots_.consoleUser = UserAccount{tester->uid, tester->gid, "zovtest", consoleHome_};
    roots_.processUser = UserAccount{0, 0, "root", ownHome_};
    // Bundle form, so ids 15 and 16 resolve to "/opt/x/ZOV.app" and "/opt/x" without touching the
    // disk.
    roots_.executablePath = "/opt/x/ZOV.app/Contents/MacOS/ZOV";
  }

  // Fills the table's placeholders with this fixture's scratch paths.
  std::string expand(const std::string& pattern) const {
    return replaceAll(replaceAll(replaceAll(pattern, "{prefix}", prefix_.path()), "{home}", consoleHome_),
                      "{own}", ownHome_);
  }

  TempDir prefix_{"zov-folders-root"};
  TempDir scratch_{"zov-folders-homes"};
  std::string consoleHome_;
  std::string ownHome_;
  UserAccount tester_;
  FolderRoots roots_;
};

struct FolderCase {
  const char* name;
  SpecialFolderId id;
  // Patterns stay unexpanded here because the scratch paths exist only once a fixture is set up.
  std::optional<std::string> expected;  // nullopt: refused; {prefix}, {home}, {own} are expanded
  // Null for ids that create nothing, such as 8, 14 to 16 and the refused ones.
  const char* createdBase;              // the folder the lookup must have made, or null
};

// Named by its row, so test names stay readable.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class SpecialFolderTableTest : public SpecialFoldersTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SpecialFolderTableTest, ResolvesTheTable) {
  const FolderCase& c = GetParam();
  std::string path = "untouched";
  // Checks that success matches the row, and that a refusal leaves the sentinel in place.
  EXPECT_EQ(getSpecialFolderPath(c.id, path, roots_), c.expected.has_value());
  EXPECT_EQ(path, c.expected ? expand(*c.expected) : "untouched");
  if (c.createdBase != nullptr) {
    EXPECT_TRUE(fs::is_directory(expand(c.createdBase))) << expand(c.createdBase);
  }
  // Compares the raw patterns. When a suffix follows the base, for example 17's
  // "{prefix}/var/lib/Tavix" over "{prefix}/var/lib", the suffixed folder must not exist.
  if (c.expected && c.createdBase != nullptr && *c.expected != c.createdBase) {
    EXPECT_FALSE(fs::exists(expand(*c.expected))) << "only the base folder is made";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialFolderTableTest,
    ::testing::Values(
        FolderCase{"Applications", 0, "{prefix}/opt", "{prefix}/opt"},
        FolderCase{"Refused1", 1, std::nullopt, nullptr},
        FolderCase{"ApplicationSupport2", 2, "{prefix}/var/lib", "{prefix}/var/lib"},
        FolderCase{"ApplicationSupport3", 3, "{prefix}/var/lib", "{prefix}/var/lib"},
        FolderCase{"Refused4", 4, std::nullopt, nullptr}, FolderCase{"Refused5", 5, std::nullopt, nullptr},
        FolderCase{"Refused6", 6, std::nullopt, nullptr}, FolderCase{"Refused7", 7, std::nullopt, nullptr},
        FolderCase{"ProcessUsersHome", 8, "{own}", nullptr},
        FolderCase{"ConsoleUsersDocuments", 9, "{home}/Documents", "{home}/Documents"},
        FolderCase{"Refused10", 10, std::nullopt, nullptr},
        FolderCase{"ConsoleUsersApplicationSupport", 11, "{home}/.local/share", "{home}/.local/share"},
        FolderCase{"SharedUserData", 12, "{prefix}/var/lib/shared", "{prefix}/var/lib/shared"},
        FolderCase{"Refused13", 13, std::nullopt, nullptr},
        FolderCase{"TmpWithoutTrailingSlash", 14, "/tmp", nullptr},
        FolderCase{"RunningBundle", 15, "/opt/x/ZOV.app", nullptr},
        FolderCase{"FolderOfRunningBundle", 16, "/opt/x", nullptr},
        FolderCase{"MakersSupport", 17, "{prefix}/var/lib/Tavix", "{prefix}/var/lib"},
        FolderCase{"ConsoleUsersMakerFolder", 18, "{home}/.local/share/Tavix", "{home}/.local/share"},
        FolderCase{"SharedMakerFolder", 19, "{prefix}/var/lib/shared/Tavix", "{prefix}/var/lib/shared"},
        FolderCase{"MachineQubo", 20, "{prefix}/var/lib/Tavix/QUBO", "{prefix}/var/lib"},
        FolderCase{"ConsoleUsersQubo", 21, "{home}/.local/share/Tavix/QUBO", "{home}/.local/share"},
        FolderCase{"SharedQubo", 22, "{prefix}/var/lib/shared/Tavix/QUBO", "{prefix}/var/lib/shared"},
        FolderCase{"ManagerUtilitiesEndsWithSlash", 23, "{prefix}/opt/Portivo/", "{prefix}/opt"},
        FolderCase{"MachinePelvo", 24, "{prefix}/var/lib/Tavix/QUBO/Pelvo", "{prefix}/var/lib"},
        FolderCase{"ConsoleUsersPelvo", 25, "{home}/.local/share/Tavix/QUBO/Pelvo", "{home}/.local/share"},
        FolderCase{"PackageRefs", 26, "{prefix}/var/lib/Tavix/Portivo/PTVRefs", "{prefix}/var/lib"},
        FolderCase{"CommonRefs", 27, "{prefix}/var/lib/Tavix/TDCRefs", "{prefix}/var/lib"},
        FolderCase{"DesktopCommon", 28, "{prefix}/var/lib/Tavix/Tavix Desktop Common", "{prefix}/var/lib"},
        FolderCase{"ClientUtilitiesEndsWithSlash", 29, "{prefix}/opt/Tavix Nimbrel/", "{prefix}/opt"},
        FolderCase{"Preferences", 30, "{prefix}/etc", "{prefix}/etc"},
        FolderCase{"AboveTable", 31, std::nullopt, nullptr},
        FolderCase{"MinusOneAsUnsigned", static_cast<SpecialFolderId>(-1), std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecialFoldersTest, ConsoleUsersFoldersBelongToThatUserAndArePrivate) {
  std::string path;
  // Id 21 goes through 11, so ".local" and ".local/share" are created for the console user even
  // though the process runs as root.
  ASSERT_TRUE(getSpecialFolderPath(21, path, roots_));
  EXPECT_EQ(::geteuid(), 0u);
  for (const std::string& folder : {consoleHome_ + "/.local", consoleHome_ + "/.local/share"}) {
    const struct stat info = statOf(folder);
    EXPECT_EQ(info.st_uid, tester_.uid) << folder;
    EXPECT_EQ(info.st_gid, tester_.gid) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  ASSERT_TRUE(getSpecialFolderPath(9, path, roots_));
  EXPECT_EQ(statOf(consoleHome_ + "/Documents").st_uid, tester_.uid);
}

TEST_F(SpecialFoldersTest, ExistingFolderKeepsItsOwnerAndMode) {
  // Made by root, so ".local" is root-owned with mode 0751 before the lookup.
  fs::create_directories(consoleHome_ + "/.local");
  ASSERT_EQ(::chmod((consoleHome_ + "/.local").c_str(), 0751), 0);
  std::string path;
  // Only folders the lookup creates get the user's owner and mode 0700. An existing ".local" keeps
  // root and 0751, while the new ".local/share" belongs to the user.
  ASSERT_TRUE(getSpecialFolderPath(11, path, roots_));
  const struct stat info = statOf(consoleHome_ + "/.local");
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(statOf(consoleHome_ + "/.local/share").st_uid, tester_.uid);
}

TEST_F(SpecialFoldersTest, MachineFoldersAre0755WhateverTheUmask) {
  // Under umask 077 a plain mkdir would give 0700. The umask is restored before any assertion, so
  // a failed check cannot leave it changed for later tests.
  const mode_t previous = ::umask(077);
  std::string path;
  // Id 24 builds its base on id 2, so "/var" and "/var/lib" are made below the prefix.
  const bool found = getSpecialFolderPath(24, path, roots_);
  ::umask(previous);
  ASSERT_TRUE(found);
  for (const char* folder : {"/var", "/var/lib"}) {
    const struct stat info = statOf(prefix_.path() + folder);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    EXPECT_EQ(info.st_uid, 0u) << folder;
  }
}

struct LinkCase {
  const char* name;
  const char* linkAt;      // below the console user's home
  // The target's last component is also the folder created inside the decoy, which must stay
  // empty.
  const char* linkTarget;  // below the decoy folder
  // Every id whose base folder passes through the link.
  std::vector<SpecialFolderId> ids;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinkTest : public SpecialFoldersTest, public ::testing::WithParamInterface<LinkCase> {};

// A link planted by the user must not lead root to create a folder elsewhere and hand it over.
TEST_P(PlantedLinkTest, RootFollowsNoLinkBelowTheUsersHome) {
  // The decoy is created by root and stays root-owned, standing for a place outside the user's
  // home.
  TempDir decoy("zov-folders-decoy");
  const LinkCase& c = GetParam();
  // The folders on the way are the user's, as they are in a real home: the user could plant there.
  for (fs::path folder = fs::path(c.linkAt).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    fs::create_directories(consoleHome_ + "/" + folder.string());
    ASSERT_EQ(::chown((consoleHome_ + "/" + folder.string()).c_str(), tester_.uid, tester_.gid), 0);
  }
  fs::create_directories(decoy / c.linkTarget);
  fs::create_symlink(decoy / c.linkTarget, consoleHome_ + "/" + c.linkAt);
  for (SpecialFolderId id : c.ids) {
    std::string path = "untouched";
    // Each id must fail and leave the output alone rather than resolve through the link.
    EXPECT_FALSE(getSpecialFolderPath(id, path, roots_)) << id;
    EXPECT_EQ(path, "untouched") << id;
  }
  // Checks that nothing was created through the link and that the target was not handed over to
  // the user.
  EXPECT_TRUE(fs::is_empty(decoy / c.linkTarget)) << "nothing made through the link";
  EXPECT_EQ(statOf(decoy / c.linkTarget).st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(LinkCase{"LocalIsLink", ".local", "etc", {11, 18, 21, 25}},
                                           LinkCase{
                                               "ShareIsLink", ".local/share", "var/lib", {11, 18, 21, 25}},
                                           LinkCase{"DocumentsIsLink", "Documents", "srv", {9}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailedLookupCase {
  const char* name;
  SpecialFolderId id;
};

void PrintTo(const FailedLookupCase& c, std::ostream* out) { *out << c.name; }

class FailedLookupTest : public SpecialFoldersTest, public ::testing::WithParamInterface<FailedLookupCase> {};

// A suffix is never appended to a lookup that failed: "/Tavix/QUBO" must not end up at the root.
TEST_P(FailedLookupTest, MissingHomeGivesFalseAndLeavesOutputAlone) {
  // The console user's home does not exist, so ids 9 and 11, and every suffixed id built on 11,
  // must fail.
  roots_.consoleUser->home = scratch_ / "no-such-home";
  std::string path = "untouched";
  EXPECT_FALSE(getSpecialFolderPath(GetParam().id, path, roots_));
  EXPECT_EQ(path, "untouched");
  // The failed lookup must not create the home either.
  EXPECT_FALSE(fs::exists(scratch_ / "no-such-home"));
}

INSTANTIATE_TEST_SUITE_P(Ids, FailedLookupTest,
                         ::testing::Values(FailedLookupCase{"Documents", 9}, FailedLookupCase{"Support", 11},
                                           FailedLookupCase{"Maker", 18}, FailedLookupCase{"Qubo", 21},
                                           FailedLookupCase{"Pelvo", 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecialFoldersTest, NoConsoleUserGivesFalse) {
  // Without a console user the user-domain lookup has no home to work in, so id 18 fails before
  // its suffix.
  roots_.consoleUser.reset();
  std::string path = "untouched";
  EXPECT_FALSE(getSpecialFolderPath(18, path, roots_));
  EXPECT_EQ(path, "untouched");
}

TEST_F(SpecialFoldersTest, RelativeRootPrefixIsRefused) {
  TempDir cwd("zov-folders-cwd");
  const fs::path previous = fs::current_path();
  // The process runs inside an empty scratch folder, so anything created relative to
  // "relative/prefix" would show up there. The previous folder is restored before the checks.
  fs::current_path(cwd.path());
  roots_.rootPrefix = "relative/prefix";
  std::string path = "untouched";
  const bool found = getSpecialFolderPath(17, path, roots_);
  fs::current_path(previous);
  EXPECT_FALSE(found);
  EXPECT_EQ(path, "untouched");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(SpecialFoldersTest, MachineFolderBlockedByFileGivesFalse) {
  // A file where the machine applications folder belongs makes opening it fail; id 29's base is
  // that folder.
  zov::testing::writeFile(prefix_ / "opt", "not a folder");
  std::string path = "untouched";
  EXPECT_FALSE(getSpecialFolderPath(29, path, roots_));
  EXPECT_EQ(path, "untouched");
}

TEST_F(SpecialFoldersTest, BareExecutableIsTheRunningApplication) {
  // Not in bundle form, so 15 is the executable itself and 16 is its folder.
  roots_.executablePath = "/usr/lib/zov/zov-installer";
  std::string application, parent;
  ASSERT_TRUE(getSpecialFolderPath(15, application, roots_));
  ASSERT_TRUE(getSpecialFolderPath(16, parent, roots_));
  EXPECT_EQ(application, "/usr/lib/zov/zov-installer");
  EXPECT_EQ(parent, "/usr/lib/zov");
}

TEST_F(SpecialFoldersTest, RootPrefixSettingPlacesMachineFolders) {
  // The settings prefix ends with a slash, yet the expected paths have no doubled slash after the
  // prefix. This exercises the overload without roots and findFolderPath together.
  zov::testing::ScopedSettings settings("rootPrefix = " + prefix_.path() + "/\n");
  std::string path;
  ASSERT_TRUE(getSpecialFolderPath(28, path));
  EXPECT_EQ(path, prefix_.path() + "/var/lib/Tavix/Tavix Desktop Common");
  EXPECT_TRUE(fs::is_directory(prefix_.path() + "/var/lib"));
  ASSERT_TRUE(findFolderPath(kLocalDomain, kPreferencesFolderType, path));
  EXPECT_EQ(path, prefix_.path() + "/etc");
}

TEST_F(SpecialFoldersTest, FindFolderPathRefusesUnknownTypeAndDomain) {
  zov::testing::ScopedSettings settings("rootPrefix = " + prefix_.path() + "\n");
  std::string path = "untouched";
  EXPECT_FALSE(findFolderPath(kLocalDomain, folderTypeCode("zzzz"), path));
  // The machine domain has no documents folder, so a known type can still be refused.
  EXPECT_FALSE(findFolderPath(kLocalDomain, kDocumentsFolderType, path));
  // A domain that is neither machine nor user.
  EXPECT_FALSE(findFolderPath(static_cast<FolderDomain>(7), kApplicationsFolderType, path));
  EXPECT_EQ(path, "untouched");
}

TEST_F(SpecialFoldersTest, OverlongFolderPathIsRefused) {
  std::string prefix = prefix_.path();
  while (prefix.size() < 1030) prefix += "/" + std::string(100, 'p');
  roots_.rootPrefix = prefix;
  std::string path = "untouched";
  EXPECT_FALSE(getSpecialFolderPath(2, path, roots_));
  EXPECT_EQ(path, "untouched");
}

TEST(RunningApplicationTest, BareTestExecutableIsItself) {
  std::string path;
  ASSERT_TRUE(getAppBundleOrExecutablePath(path));
  // Compared with the canonical path of /proc/self/exe, since the test binary does not run from a
  // bundle.
  EXPECT_EQ(fs::canonical("/proc/self/exe"), fs::path(path));
}

// A copy of this program run from X/Contents/MacOS/ reports X and X's folder.
TEST(RunningApplicationTest, ExecutableInsideBundleGivesTheBundle) {
  TempDir dir("zov-bundle");
  // The copy sits at X/Contents/MacOS/ZOV, so the child should report X and X's folder.
  const std::string macos = dir / "Install NXD.app/Contents/MacOS";
  fs::create_directories(macos);
  fs::copy_file("/proc/self/exe", macos + "/ZOV");
  fs::permissions(macos + "/ZOV", fs::perms(0755));
  const std::string output = dir / "out.txt";
  const std::string variable = "ZOV_PRINT_RUNNING_APP=" + output;
  std::string program = macos + "/ZOV";
  char* argv[] = {program.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  // Added after the inherited entries; the array must end with a null pointer for posix_spawn.
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A nonzero exit means the child's lookups failed (code 3) or it never wrote its answer.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(zov::testing::readFile(output), dir.path() + "/Install NXD.app\n" + dir.path() + "\n");
}

}  // namespace
}  // namespace qubo
