/*
 * Uses GoogleTest to check the file helpers against real files in a TempDir: folder creation,
 * removal, deletion, finding files by extension, writing, reading text and copying. Table-driven
 * suites such as CreateDirectoryTest and RemovePathTest build a small tree with a setUp function,
 * call one helper, and then check which paths exist and what was logged. The lstat-based helpers
 * here report on each path without following links. Some tests chown to the zovtest account and
 * need it present; others make FIFOs, change the umask or start threads to reach the less common
 * paths in the code.
 */
#include "foundation/files/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "testing/recording_logger.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// Writes a file, making its folders first.
void put(const std::string& path, std::string_view content, unsigned mode = 0644) {
  // Makes the parent folders first, because writeFile does not create missing folders.
  fs::create_directories(fs::path(path).parent_path());
  // Writes with an explicit mode, so files made with put get exactly `mode` whatever the umask is.
  writeFile(path, content, mode);
}

bool isDir(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
bool isRegular(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
bool isLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
bool missing(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0;
}
// Keeps the setuid, setgid and sticky bits as well as the permissions (07777), so the tests can
// tell that a copy dropped setuid.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Sorted, so that a comparison with an expected list does not depend on the order of the
  // directory listing.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
uid_t testUserId() {
  const struct passwd* user = ::getpwnam("zovtest");
  // Gives 0 when the account does not exist. The tests that need it treat 0 as missing and stop.
  return user == nullptr ? 0 : user->pw_uid;
}

class ScopedUmask {
 public:
  // umask returns the old mask, which the destructor puts back, so a changed mask does not leak
  // into later tests.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// createDirectory ---------------------------------------------------------------------------------

struct CreateCase {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  const char* path;  // below the test folder
  bool result;
  // Folders below the test folder that must exist after the call. Each is checked with isDir,
  // which does not follow links.
  std::vector<const char*> foldersAfter;
};

class CreateDirectoryTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateDirectoryTest, MakesTheChainOrRefuses) {
  TempDir dir;
  GetParam().setUp(dir);
  EXPECT_EQ(qubo::createDirectory(dir / GetParam().path), GetParam().result);
  for (const char* folder : GetParam().foldersAfter) EXPECT_TRUE(isDir(dir / folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateDirectoryTest,
    ::testing::Values(
        CreateCase{"EveryMissingParent", [](const TempDir&) {}, "a/b/c", true, {"a", "a/b", "a/b/c"}},
        CreateCase{"FileInTheWay", [](const TempDir& d) { put(d / "a", "x"); }, "a/b/c", false, {}},
        CreateCase{"FileAtThePath", [](const TempDir& d) { put(d / "a", "x"); }, "a", false, {}},
        CreateCase{"ExistingFolder",
                   [](const TempDir& d) { fs::create_directories(d / "a/b"); },
                   "a/b",
                   true,
                   {"a/b"}},
        CreateCase{"TrailingSlash", [](const TempDir&) {}, "a/b/", true, {"a", "a/b"}},
        CreateCase{"LinkToAFolder",
                   [](const TempDir& d) {
                     // The link lies in the TempDir and points to a real folder. createDirectory
                     // on "link" then reports success, because the path already names a folder.
                     fs::create_directory(d / "real");
                     fs::create_directory_symlink(d / "real", d / "link");
                   },
                   "link",
                   true,
                   {"real"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateDirectory, ModeIs0775UnderTheUmaskUnlessAskedToSetIt) {
  TempDir dir;
  // With umask 022, the plain 0775 request is cut to 0755. Both forms that set the mode get 0775
  // exactly, because fchmod ignores the umask.
  ScopedUmask mask(022);
  ASSERT_TRUE(qubo::createDirectory(dir / "plain"));
  EXPECT_EQ(modeOf(dir / "plain"), 0755u);
  ASSERT_TRUE(qubo::createDirectory(dir / "set", true));
  EXPECT_EQ(modeOf(dir / "set"), 0775u);
  ASSERT_TRUE(qubo::createDirectory(dir / "modeOnly", true, false));
  EXPECT_EQ(modeOf(dir / "modeOnly"), 0775u);
}

TEST(CreateDirectory, OwnerComesFromTheParentUnlessTheParentIsALink) {
  const uid_t user = testUserId();
  ASSERT_NE(user, 0u) << "the zovtest account is missing (scripts/setup-test-env.sh)";
  TempDir dir;
  const std::string parent = dir / "users";
  ASSERT_TRUE(qubo::createDirectory(parent));
  // Gives the parent to zovtest, so a new folder below it must take zovtest as both owner and
  // group.
  ASSERT_EQ(::chown(parent.c_str(), user, user), 0);

  ASSERT_TRUE(qubo::createDirectory(parent + "/made", true));
  struct stat info {};
  ASSERT_EQ(::lstat((parent + "/made").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_gid, user);

  // The parent of "linked/throughLink" is a link, so its owner is not copied. The new folder keeps
  // the process's effective user.
  fs::create_directory_symlink(parent, dir / "linked");
  ASSERT_TRUE(qubo::createDirectory(dir / "linked/throughLink", true));
  ASSERT_EQ(::lstat((parent + "/throughLink").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid()) << "the owner of a parent that is a link is not taken";
}

struct PlantedLinkCase {
  const char* name;
  mode_t folderMode;
  // When true, the shared folder belongs to zovtest; otherwise it keeps the owner the test gave
  // it.
  bool ownedByTheUser;  // the folder holding the link
};

class FilePlantedLinkTest : public ::testing::TestWithParam<PlantedLinkCase> {};

// Root works in a folder that someone else could write; a link there leads to another folder.
TEST_P(FilePlantedLinkTest, LinkOnTheWayToTheFileIsNotFollowed) {
  const uid_t user = testUserId();
  ASSERT_NE(user, 0u) << "the zovtest account is missing (scripts/setup-test-env.sh)";
  TempDir dir;
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  // The three cases are a sticky folder open to all, a folder open to the group, and a folder that
  // belongs to another user. In each one the planted link must not be followed.
  ASSERT_EQ(::chmod(shared.c_str(), GetParam().folderMode), 0);
  if (GetParam().ownedByTheUser) {
    ASSERT_EQ(::chown(shared.c_str(), user, user), 0);
  }
  put(dir / "target/victim", "untouched");
  put(dir / "source", "payload");
  fs::create_directory_symlink(dir / "target", shared + "/planted");
  // lchown changes the owner of the link itself, not of its target.
  ASSERT_EQ(::lchown((shared + "/planted").c_str(), user, user), 0);

  // Every helper that reaches through "planted" must fail. The checks below then confirm that the
  // target folder is unchanged: the victim is untouched, and no copy or new folder appeared in it.
  EXPECT_FALSE(qubo::removePath(shared + "/planted/victim", false));
  EXPECT_FALSE(qubo::writeFile(shared + "/planted/victim", "overwritten"));
  EXPECT_FALSE(qubo::writeFile(shared + "/planted/victim", "overwritten", 0644));
  EXPECT_FALSE(qubo::deleteFileIfPresent(shared + "/planted/victim"));
  EXPECT_FALSE(qubo::copyFile(dir / "source", shared + "/planted/copy", true));
  EXPECT_FALSE(qubo::createDirectory(shared + "/planted"));
  EXPECT_FALSE(qubo::createDirectory(shared + "/planted/inside"));
  EXPECT_EQ(readFile(dir / "target/victim"), "untouched");
  EXPECT_TRUE(missing(dir / "target/copy"));
  EXPECT_TRUE(missing(dir / "target/inside"));
}

INSTANTIATE_TEST_SUITE_P(Folders, FilePlantedLinkTest,
                         ::testing::Values(PlantedLinkCase{"StickyAndOpenToAll", 01777, false},
                                           PlantedLinkCase{"OpenToTheGroup", 0775, false},
                                           PlantedLinkCase{"AUsersOwn", 0700, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The link lies in the test's own folder rather than in a shared one, so writing and making
// folders through it must work and land in the target.
TEST(FileUtils, LinkInRootsOwnClosedFolderIsFollowed) {
  TempDir dir;
  put(dir / "target/file", "old");
  fs::create_directory_symlink(dir / "target", dir / "link");
  EXPECT_TRUE(qubo::writeFile(dir / "link/file", "new"));
  EXPECT_EQ(readFile(dir / "target/file"), "new");
  EXPECT_TRUE(qubo::createDirectory(dir / "link/made"));
  EXPECT_TRUE(isDir(dir / "target/made"));
}

TEST(CreateDirectory, ManyThreadsMakingOneTreeAllSucceed) {
  TempDir dir;
  // Twenty rounds, each with a fresh deep path, so that every round starts with every folder
  // missing.
  for (int round = 0; round < 20; ++round) {
    const std::string path = dir / ("r" + std::to_string(round) + "/a/b/c/d/e");
    std::atomic<bool> start{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!start.load()) std::this_thread::yield();
        if (!qubo::createDirectory(path)) failures.fetch_add(1);
      });
    }
    start.store(true);
    for (auto& thread : threads) thread.join();
    // Any thread that lost a race and still got false counts as a failure.
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_TRUE(isDir(path));
  }
}

// removePath --------------------------------------------------------------------------------------

struct RemoveCase {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  const char* path;
  bool removeNonEmpty;
  bool result;
  std::vector<const char*> goneAfter;
  std::vector<const char*> keptAfter;
  // Compared with a line the RecordingLogger recorded, including the prefix it adds to each line.
  const char* message;  // the one line logged, or null for none
};

void makeOutsideTree(const TempDir& d) {
  fs::create_directories(d / "outside/inner");
  put(d / "outside/keep.txt", "keep");
  put(d / "outside/inner/keep.txt", "keep");
}

class RemovePathTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemovePathTest, RemovesOnlyWhatItShould) {
  TempDir dir;
  GetParam().setUp(dir);
  RecordingLogger logger;
  // A path that begins with "/" is used as it is, an empty path stays empty, and any other path is
  // placed below the test folder.
  const std::string path = GetParam().path[0] == '/'  ? std::string(GetParam().path)
                           : *GetParam().path == '\0' ? std::string()
                                                      : dir / GetParam().path;
  EXPECT_EQ(qubo::removePath(path, GetParam().removeNonEmpty, &logger), GetParam().result);
  for (const char* gone : GetParam().goneAfter) EXPECT_TRUE(missing(dir / gone)) << gone;
  for (const char* kept : GetParam().keptAfter) EXPECT_FALSE(missing(dir / kept)) << kept;
  if (GetParam().message == nullptr) {
    // A null message means no line at all was logged.
    EXPECT_TRUE(logger.lines().empty()) << logger.all();
  } else {
    EXPECT_TRUE(logger.has(GetParam().message)) << logger.all();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovePathTest,
    ::testing::Values(
        RemoveCase{"File", [](const TempDir& d) { put(d / "f", "x"); }, "f", false, true, {"f"}, {}, nullptr},
        RemoveCase{"EmptyFolder",
                   [](const TempDir& d) { fs::create_directory(d / "e"); },
                   "e",
                   false,
                   true,
                   {"e"},
                   {},
                   nullptr},
        RemoveCase{"NonEmptyFolderWithoutPermission",
                   [](const TempDir& d) { put(d / "n/f", "x"); },
                   "n",
                   false,
                   false,
                   {},
                   {"n/f"},
                   nullptr},
        RemoveCase{"NonEmptyFolderWithPermission",
                   [](const TempDir& d) {
                     fs::create_directories(d / "n/a/b");
                     put(d / "n/a/b/f", "x");
                     put(d / "n/g", "x");
                   },
                   "n",
                   true,
                   true,
                   {"n"},
                   {},
                   nullptr},
        RemoveCase{"Missing",
                   [](const TempDir&) {},
                   "nothing",
                   true,
                   false,
                   {},
                   {},
                   "40 Failed to remove file. Error: No such file or directory"},
        RemoveCase{"EmptyPath", [](const TempDir&) {}, "", true, false, {}, {}, nullptr},
        RemoveCase{"TreeHoldingALinkToAnOutsideFolder",
                   [](const TempDir& d) {
                     makeOutsideTree(d);
                     fs::create_directory(d / "tree");
                     // The link inside the tree is unlinked as a link. The outside folder's files
                     // survive the recursive removal.
                     fs::create_directory_symlink(d / "outside", d / "tree/link");
                   },
                   "tree",
                   true,
                   true,
                   {"tree"},
                   {"outside/keep.txt", "outside/inner/keep.txt"},
                   nullptr},
        RemoveCase{"LinkToAnOutsideFolder",
                   [](const TempDir& d) {
                     makeOutsideTree(d);
                     fs::create_directory_symlink(d / "outside", d / "link");
                   },
                   "link",
                   true,
                   true,
                   {"link"},
                   {"outside/keep.txt"},
                   nullptr},
        RemoveCase{"LinkWithTrailingSlash",
                   [](const TempDir& d) {
                     makeOutsideTree(d);
                     fs::create_directory_symlink(d / "outside", d / "link");
                   },
                   "link/",
                   true,
                   true,
                   {"link"},
                   {"outside/keep.txt", "outside/inner/keep.txt"},
                   nullptr},
        RemoveCase{"RootOfTheMachine",
                   [](const TempDir&) {},
                   "/",
                   true,
                   false,
                   {},
                   {},
                   "40 Failed to remove file. Error: Device or resource busy"},
        RemoveCase{"RootWithSlashes",
                   [](const TempDir&) {},
                   "///",
                   true,
                   false,
                   {},
                   {},
                   "40 Failed to remove file. Error: Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovePath, EveryFormRemovesANonEmptyFolderOnlyWhenAllowed) {
  TempDir dir;
  using Remove = std::function<bool(const std::string&, bool)>;
  // The three public forms share one body, and the extra bool of the third form has no effect.
  const std::vector<Remove> forms = {
      [](const std::string& p, bool all) { return qubo::removePath(p, all); },
      [](const std::string& p, bool all) { return qubo::removePathWithError(p, all); },
      [](const std::string& p, bool all) { return qubo::removePath(p, all, false, nullptr); },
  };
  for (size_t i = 0; i < forms.size(); ++i) {
    // The file is written again on each pass, because the previous pass removed the whole folder.
    put(dir / "full/f", "x");
    EXPECT_FALSE(forms[i](dir / "full", false)) << i;
    EXPECT_TRUE(isRegular(dir / "full/f")) << i;
    EXPECT_TRUE(forms[i](dir / "full", true)) << i;
    EXPECT_TRUE(missing(dir / "full")) << i;
  }
}

// deleteFileIfPresent -----------------------------------------------------------------------------

TEST(DeleteFileIfPresent, RemovesFilesLinksAndEmptyFoldersOnly) {
  TempDir dir;
  // A missing path is success.
  EXPECT_TRUE(qubo::deleteFileIfPresent(dir / "nothing"));
  put(dir / "f", "x");
  EXPECT_TRUE(qubo::deleteFileIfPresent(dir / "f"));
  EXPECT_TRUE(missing(dir / "f"));
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(qubo::deleteFileIfPresent(dir / "empty"));
  put(dir / "full/f", "x");
  // A folder with entries is refused, and its file stays.
  EXPECT_FALSE(qubo::deleteFileIfPresent(dir / "full"));
  EXPECT_TRUE(isRegular(dir / "full/f"));
  fs::create_symlink(dir / "full/f", dir / "link");
  // Deleting the link removes only the link; the file it points to stays.
  EXPECT_TRUE(qubo::deleteFileIfPresent(dir / "link"));
  EXPECT_TRUE(missing(dir / "link"));
  EXPECT_TRUE(isRegular(dir / "full/f"));
}

// findFilesWithExtension --------------------------------------------------------------------------

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Besides ordinary files, the tree has names that test the suffix rules: ".xml", whose name
    // equals the suffix, "dot.", a folder named "sub.xml", a folder reached only through a link,
    // and a link to a file.
    put(dir_ / "a.xml", "");
    put(dir_ / "b.txt", "");
    put(dir_ / ".xml", "");
    put(dir_ / "dot.", "");
    put(dir_ / "sub/b.xml", "");
    put(dir_ / "sub/.xml", "");
    put(dir_ / "sub.xml/c.xml", "");
    put(dir_ / "elsewhere/d.xml", "");
    // A link to a file is not a folder, so it is matched like a file even when the search is not
    // recursive.
    fs::create_symlink(dir_ / "a.xml", dir_ / "link.xml");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "linkdir");
  }
  std::vector<std::string> find(const std::string& extension, bool recursive) {
    std::vector<std::string> paths;
    EXPECT_TRUE(qubo::findFilesWithExtension(dir_.path(), extension, paths, recursive));
    // Cuts the test folder and its slash from each result, leaving the relative path.
    for (std::string& path : paths) path = path.substr(dir_.path().size() + 1);
    return paths;
  }

  TempDir dir_;
};

TEST_F(FindFilesTest, OnlyTheFoldersOwnFilesWhenNotRecursive) {
  const std::vector<std::string> expected = {"a.xml", "link.xml"};
  // ".xml", "b.txt" and "dot." do not match, and folders are skipped when not recursive, which
  // leaves the two entries shown.
  EXPECT_EQ(find("xml", false), expected);
  EXPECT_EQ(find(".xml", false), expected);
}

TEST_F(FindFilesTest, RecursiveEntersFoldersButNeverLinksAndMatchesFoldersToo) {
  // The order is the result of a depth-first walk over names in sorted order. "sub.xml" matches as
  // a folder, and "d.xml" appears only through the real "elsewhere" folder, never through
  // "linkdir".
  const std::vector<std::string> expected = {"a.xml",     "elsewhere/d.xml", "link.xml",     "sub/.xml",
                                             "sub/b.xml", "sub.xml",         "sub.xml/c.xml"};
  EXPECT_EQ(find("xml", true), expected);
}

TEST_F(FindFilesTest, EmptyExtensionMeansADotAtTheEnd) {
  // The suffix becomes ".", and only "dot." ends with it while being longer than it.
  EXPECT_EQ(find("", false), std::vector<std::string>{"dot."});
}

TEST_F(FindFilesTest, AppendsToTheListAndJoinsWithOneSlash) {
  std::vector<std::string> paths = {"kept"};
  // The folder is given with a trailing slash. The expected result still has a single slash before
  // the name, and the earlier entry stays at the front of the list.
  EXPECT_TRUE(qubo::findFilesWithExtension(dir_.path() + "/", "txt", paths, false));
  const std::vector<std::string> expected = {"kept", dir_.path() + "/b.txt"};
  EXPECT_EQ(paths, expected);
  // A missing folder adds nothing, and the result is still true.
  EXPECT_TRUE(qubo::findFilesWithExtension(dir_ / "missing", "txt", paths, true));
  EXPECT_EQ(paths, expected);
}

// writeFile ---------------------------------------------------------------------------------------

TEST(WriteFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  TempDir dir;
  // Thirteen bytes with a NUL in the middle, so the check covers the full byte length and not a C
  // string.
  const std::string bytes("binary\0bytes\n", 13);
  ASSERT_TRUE(qubo::writeFile(dir / "f", "a much longer first content"));
  ASSERT_TRUE(qubo::writeFile(dir / "f", bytes));
  EXPECT_EQ(readFile(dir / "f"), bytes);
  // Only "f" remains, so no ".zov-write-" temporary is left behind.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

TEST(WriteFile, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  put(dir / "victim", "untouched");
  // "f" is a link to the victim. The rename replaces the link with a regular file and leaves the
  // victim as it was.
  fs::create_symlink(dir / "victim", dir / "f");
  ASSERT_TRUE(qubo::writeFile(dir / "f", "new"));
  EXPECT_EQ(readFile(dir / "victim"), "untouched");
  EXPECT_TRUE(isRegular(dir / "f"));
  EXPECT_EQ(readFile(dir / "f"), "new");
}

TEST(WriteFile, FailsWithoutHarm) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  put(dir / "folder/inside", "x");
  // Fails in three ways: an empty path, a parent folder that does not exist, and a target that is
  // a folder, over which the rename of a file fails.
  EXPECT_FALSE(qubo::writeFile("", "x"));
  EXPECT_FALSE(qubo::writeFile(dir / "missing/f", "x"));
  EXPECT_FALSE(qubo::writeFile(dir / "folder", "x"));
  // The failed writes leave no temporary file and no change in the folder.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(readFile(dir / "folder/inside"), "x");
}

// readTextFile ------------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string bytes;
  bool result;
  std::string text;
};

class ReadTextFileTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadTextFileTest, DecodesUtf8ThenUtf16) {
  TempDir dir;
  put(dir / "t", GetParam().bytes);
  // A failed read must leave the output string as it was.
  std::string text = "unchanged";
  EXPECT_EQ(qubo::readTextFile(dir / "t", text), GetParam().result);
  EXPECT_EQ(text, GetParam().result ? GetParam().text : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadTextFileTest,
    ::testing::Values(TextCase{"Utf8", "h\xC3\xA9llo\n", true, "h\xC3\xA9llo\n"},
                      TextCase{"Utf8WithNulBytes", std::string("a\0b", 3), true, std::string("a\0b", 3)},
                      TextCase{"Empty", "", true, ""},
                      TextCase{"Utf16LittleEndian", std::string("\xFF\xFEh\0\xE9\0", 6), true, "h\xC3\xA9"},
                      TextCase{"Utf16BigEndian", std::string("\xFE\xFF\0h\0\xE9", 6), true, "h\xC3\xA9"},
                      TextCase{"Utf16WithoutMarkIsBigEndian", std::string("\x00\xE9\x20\xAC", 4), true,
                               "\xC3\xA9\xE2\x82\xAC"},
                      TextCase{"Utf16SurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), true,
                               "\xF0\x9F\x98\x80"},
                      TextCase{"Utf16UnpairedSurrogate", std::string("\xFF\xFE\x3D\xD8", 4), false, ""},
                      TextCase{"OddLengthLatin1", "caf\xE9!", false, ""},
                      TextCase{"OverlongUtf8OddLength", "\xC0\xAFx", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTextFile, MissingFileOrFolderIsFalse) {
  TempDir dir;
  std::string text;
  EXPECT_FALSE(qubo::readTextFile(dir / "missing", text));
  // A folder is not a regular file, so it is refused after it is opened.
  EXPECT_FALSE(qubo::readTextFile(dir.path(), text));
}

// A FIFO planted where a text file is expected must not hold the reader until someone writes to it.
TEST(ReadTextFile, FifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir / "planted";
  // readTextFile opens with O_NONBLOCK, so opening this FIFO returns at once, fstat shows it is
  // not a regular file, and the call returns false.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::promise<bool> result;
  std::future<bool> done = result.get_future();
  std::thread reader([&] {
    std::string text;
    result.set_value(qubo::readTextFile(fifo, text));
  });
  // Waits at most ten seconds for the reader thread to finish.
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // Opening the FIFO for writing releases a reader that is stuck in open, so join below cannot
    // hang the test run.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // lets the blocked reader go
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  EXPECT_TRUE(returned) << "readTextFile waited for a writer on the FIFO";
  EXPECT_FALSE(done.get());
}

// copyFile ----------------------------------------------------------------------------------------

TEST(CopyFile, CopiesBytesModeAndTimeButNoSetuidBit) {
  TempDir dir;
  put(dir / "src", "content", 04750);
  // Sets both access and modification times to a fixed second count, which the copy must keep.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0), 0);
  ASSERT_EQ(::chmod((dir / "src").c_str(), 04750), 0);

  ASSERT_TRUE(qubo::copyFile(dir / "src", dir / "new/folder/dst", false));
  EXPECT_EQ(readFile(dir / "new/folder/dst"), "content");
  // The copy keeps 0750 but not the setuid bit, because copyEntry masks the mode with 01777.
  EXPECT_EQ(modeOf(dir / "new/folder/dst"), 0750u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new/folder/dst").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
}

TEST(CopyFile, ExistingDestinationNeedsOverwrite) {
  TempDir dir;
  put(dir / "src", "new");
  put(dir / "dst", "old");
  RecordingLogger logger;
  // Without overwrite, O_EXCL refuses the existing file. The copy fails, the old content stays,
  // and the copy-failure line is logged.
  EXPECT_FALSE(qubo::copyFile(dir / "src", dir / "dst", false, &logger));
  EXPECT_EQ(readFile(dir / "dst"), "old");
  EXPECT_TRUE(
      logger.has("50 Error Failed to copy src file '" + dir / "src" + "' to dst file '" + dir / "dst" + "'."))
      << logger.all();

  // With overwrite, the old file is deleted first and the copy succeeds.
  EXPECT_TRUE(qubo::copyFile(dir / "src", dir / "dst", true, &logger));
  EXPECT_EQ(readFile(dir / "dst"), "new");
}

TEST(CopyFile, OverwriteCannotRemoveAFolderWithEntries) {
  TempDir dir;
  put(dir / "src", "new");
  put(dir / "dst/inside", "x");
  RecordingLogger logger;
  EXPECT_FALSE(qubo::copyFile(dir / "src", dir / "dst", true, &logger));
  // The non-empty folder cannot be deleted, so the copy stops with the delete-failure line and the
  // folder's file is kept.
  EXPECT_TRUE(logger.has("50 Unable to delete destination file '" + dir / "dst" + "'.")) << logger.all();
  EXPECT_EQ(readFile(dir / "dst/inside"), "x");
}

TEST(CopyFile, PlantedLinkAtTheDestinationIsNeverWrittenThrough) {
  TempDir dir;
  put(dir / "src", "payload");
  put(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", dir / "dst");
  // Without overwrite, the link at "dst" makes the exclusive create fail, so nothing is written
  // through it.
  EXPECT_FALSE(qubo::copyFile(dir / "src", dir / "dst", false));
  EXPECT_EQ(readFile(dir / "victim"), "untouched");
  // With overwrite, the link itself is deleted first, and a regular file takes its place.
  EXPECT_TRUE(qubo::copyFile(dir / "src", dir / "dst", true));
  EXPECT_EQ(readFile(dir / "victim"), "untouched");
  EXPECT_TRUE(isRegular(dir / "dst"));
  EXPECT_EQ(readFile(dir / "dst"), "payload");
}

TEST(CopyFile, FolderTreeKeepsLinksAsLinks) {
  TempDir dir;
  put(dir / "outside/secret", "secret");
  put(dir / "tree/sub/file", "deep", 0600);
  fs::create_symlink("sub/file", dir / "tree/relative");
  fs::create_directory_symlink(dir / "outside", dir / "tree/out");
  // With "sub" at 0500, the copy can only be filled because its own mode is applied after its
  // entries.
  ASSERT_EQ(::chmod((dir / "tree/sub").c_str(), 0500), 0);

  ASSERT_TRUE(qubo::copyFile(dir / "tree", dir / "copy", false));
  EXPECT_EQ(readFile(dir / "copy/sub/file"), "deep");
  EXPECT_EQ(modeOf(dir / "copy/sub/file"), 0600u);
  EXPECT_EQ(modeOf(dir / "copy/sub"), 0500u);
  // Link targets are copied as text, so a relative target stays relative and an absolute one still
  // points outside the copy.
  EXPECT_EQ(fs::read_symlink(dir / "copy/relative"), "sub/file");
  EXPECT_TRUE(isLink(dir / "copy/out"));
  EXPECT_EQ(fs::read_symlink(dir / "copy/out"), dir / "outside");
  ::chmod((dir / "tree/sub").c_str(), 0700);
  ::chmod((dir / "copy/sub").c_str(), 0700);
}

TEST(CopyFile, FolderCopiedIntoItselfStops) {
  TempDir dir;
  put(dir / "tree/a", "a");
  // The copy "inner" is made inside "tree", so the listing of "tree" finds it. Its device and
  // inode match the recorded root, and it is skipped.
  ASSERT_TRUE(qubo::copyFile(dir / "tree", dir / "tree/inner", false));
  EXPECT_EQ(readFile(dir / "tree/inner/a"), "a");
  EXPECT_TRUE(missing(dir / "tree/inner/inner"));
}

TEST(CopyFile, FailedTreeCopyLeavesNothing) {
  TempDir dir;
  put(dir / "tree/a", "a");
  // The FIFO sorts after "a", so the tree copy fails only after "a" has been copied. The whole
  // partial copy must then be removed.
  ASSERT_EQ(::mkfifo((dir / "tree/z-fifo").c_str(), 0600), 0);
  RecordingLogger logger;
  EXPECT_FALSE(qubo::copyFile(dir / "tree", dir / "copy", false, &logger));
  EXPECT_TRUE(missing(dir / "copy"));
  EXPECT_FALSE(qubo::copyFile(dir / "missing", dir / "copy2", false, &logger));
  // One copy-failure line for each failed call: the FIFO tree and the missing source.
  EXPECT_EQ(logger.lines().size(), 2u) << logger.all();
}

}  // namespace
}  // namespace zov::testing
