/*
 * Tests UnzipHandler end to end. A Python helper builds archives with chosen entries, the handler
 * extracts them into a TempDir, and walk and treeOf turn the result into a Tree mapping each path
 * to its type, mode and content for comparison. One test compares the result with Info-ZIP's zip
 * and unzip. Others cover callback answers, metadata entries, the default destination, makeDirs
 * and single-entry reading. Parameterized suites feed hostile archives and planted links, and
 * check that nothing outside the destination changes; linksLeaving resolves every extracted link
 * the way the kernel does.
 */
#include "foundation/zip/unzip_handler.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/recording_logger.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::readFile;
using zov::testing::RecordingLogger;
using zov::testing::runCommand;
using zov::testing::runCommandOrThrow;
using zov::testing::TempDir;
using zov::testing::writeFile;

std::string sourceDir() {
  // Falls back to ".", so the helper is looked up relative to the working directory when the
  // variable is unset.
  const char* dir = std::getenv("ZOV_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// Writes an archive with exactly these entries (see testdata/make_archive.py for the forms).
void makeArchive(const std::string& path, const std::vector<std::string>& entries) {
  // Entry forms used in this file include "file:name:mode:data", "dir:name/:mode",
  // "link:name:target" and "plain:name:data". A failing helper throws and ends the test.
  std::vector<std::string> argv{"/usr/bin/python3", sourceDir() + "/foundation/zip/testdata/make_archive.py",
                                path};
  argv.insert(argv.end(), entries.begin(), entries.end());
  runCommandOrThrow(argv);
}

struct TreeEntry {
  char type = '?';  // f, d, l
  unsigned mode = 0;
  std::string data;  // content or link target
  // The defaulted comparison checks type, mode and data together.
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

// Uses lstat, so links are recorded and never descended into. Entries that cannot be stat'ed are
// skipped, and folders are recursed into before they are recorded.
void walk(const std::string& root, const std::string& relative, Tree& tree) {
  std::string folder = relative.empty() ? root : root + "/" + relative;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat info {};
    if (lstat(full.c_str(), &info) != 0) continue;
    TreeEntry entry;
    // 07777 keeps the set-id and sticky bits, so a leaked setuid bit shows up in comparisons.
    entry.mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      entry.type = 'l';
      // A link's own permission bits are not compared, only its target.
      entry.mode = 0;
      // readlink does not NUL-terminate, so exactly n bytes are taken; a failure gives an empty
      // target.
      entry.data.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      entry.type = 'd';
      walk(root, rel, tree);
    } else {
      entry.type = 'f';
      entry.data = readFile(full);
    }
    tree[rel] = entry;
  }
}

Tree treeOf(const std::string& root) {
  Tree tree;
  walk(root, "", tree);
  return tree;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  // Returns all ones when lstat fails, so a missing file never equals a real mode.
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFFFFF;
}

// The links under `root` that lead to a place outside it, followed as the kernel follows them.
std::vector<std::string> linksLeaving(const std::string& root) {
  std::vector<std::string> leaving;
  const std::filesystem::path base = std::filesystem::canonical(root);
  for (const auto& [path, entry] : treeOf(root)) {
    if (entry.type != 'l') continue;
    // weakly_canonical resolves every link on the existing part of the path, as the kernel would,
    // and keeps any missing tail as text.
    const std::filesystem::path reached = std::filesystem::weakly_canonical(base / path);
    // Compares path components. Example: base /t/work/dest and reached /t/work/outside differ at
    // "dest", so the link is reported.
    const auto [end, unused] = std::mismatch(base.begin(), base.end(), reached.begin(), reached.end());
    if (end != base.end()) leaving.push_back(path + " -> " + reached.string());
  }
  return leaving;
}

// lstat, so a dangling link still counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// An archive made by Info-ZIP from a real tree extracts to the same tree as Info-ZIP's own unzip.
TEST(UnzipHandler, ExtractsLikeUnzipDoes) {
  TempDir dir;
  const std::string source = dir / "source";
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((source + "/bin").c_str(), 0750), 0);
  ASSERT_EQ(mkdir((source + "/Versions").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((source + "/Versions/A").c_str(), 0755), 0);
  writeFile(source + "/readme.txt", "read me\n", 0644);
  writeFile(source + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  writeFile(source + "/bin/private", "secret-ish", 0600);
  writeFile(source + "/empty", "", 0644);
  std::string big;
  // 300000 bytes, read in four full chunks of 65536 plus one of 37856.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 251u);
  writeFile(source + "/Versions/A/big.bin", big, 0644);
  // zip -y stores these as links, so the archive holds in-tree links to create last.
  ASSERT_EQ(symlink("A", (source + "/Versions/Current").c_str()), 0);
  ASSERT_EQ(symlink("../readme.txt", (source + "/bin/readme-link").c_str()), 0);
  const std::string archive = dir / "tree.zip";
  runCommandOrThrow({"/bin/sh", "-c", "cd \"$1\" && zip -q -y -r \"$2\" .", "sh", source, archive});

  const std::string ours = dir / "ours";
  UnzipHandler handler;
  std::map<int, int> kinds;
  uint64_t bytes = 0;
  handler.setProgressCallback([&](UnzipHandler::Progress* p) {
    ++kinds[p->kind];
    bytes += p->bytes;
    EXPECT_LE(p->bytes, 65536u);
    return UnzipHandler::kContinue;
  });
  ASSERT_TRUE(handler.unzipTo(archive.c_str(), ours.c_str(), false, -1));
  const std::string theirs = dir / "theirs";
  runCommandOrThrow({"unzip", "-X", "-q", archive, "-d", theirs});
  Tree expected = treeOf(theirs);
  EXPECT_EQ(treeOf(ours), expected);
  // The ten paths are readme.txt, empty, bin, bin/tool, bin/private, bin/readme-link, Versions,
  // Versions/A, Versions/A/big.bin and Versions/Current.
  EXPECT_EQ(expected.size(), 10u);
  // The chunk sizes add up to the file contents: 8 bytes for readme.txt, 20 for tool, 10 for
  // private, 0 for empty, plus big.bin.
  EXPECT_EQ(bytes, big.size() + 8 + 20 + 10);
  // Only the five regular files get kEntryStarting; folders and links do not.
  EXPECT_EQ(kinds[UnzipHandler::kEntryStarting], 5);

  // Every name `unzip -l` lists is there.
  std::string listing = runCommandOrThrow({"unzip", "-Z1", archive});
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    std::string name = listing.substr(start, end - start);
    // The trailing slash is dropped so folder names are checked as well.
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty()) {
      EXPECT_TRUE(exists(ours + "/" + name)) << name;
    }
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  // Reading through the Versions/Current link proves the link resolves to the extracted folder.
  EXPECT_EQ(readFile(ours + "/Versions/Current/big.bin"),
            runCommandOrThrow({"unzip", "-p", archive, "Versions/A/big.bin"}));
}

TEST(UnzipHandler, FolderFileAndLinkCreatedLast) {
  TempDir dir;
  // The link sits in the middle of the archive but is reported last; the folder's 0750 is set by
  // fchmod, which ignores the umask.
  makeArchive(dir / "a.zip", {"dir:a/:750", "link:a/link:b.txt", "file:a/b.txt:640:bee"});
  std::vector<std::string> order;
  UnzipHandler handler;
  handler.setProgressCallback([&](UnzipHandler::Progress* p) {
    if (p->kind == UnzipHandler::kEntryDone) order.push_back(p->entryName);
    return UnzipHandler::kContinue;
  });
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_EQ(order, (std::vector<std::string>{"a/", "a/b.txt", "a/link"}));
  EXPECT_EQ(modeOf(dir / "out/a"), 0750u);
  EXPECT_EQ(modeOf(dir / "out/a/b.txt"), 0640u);
  // Reading through the link gives b.txt's content, so the link points at the file extracted
  // beside it.
  EXPECT_EQ(readFile(dir / "out/a/link"), "bee");
  char target[64] = {};
  ASSERT_GT(readlink((dir / "out/a/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "b.txt");
}

TEST(UnzipHandler, ExtractingTwiceReplacesFilesAndLinks) {
  TempDir dir;
  makeArchive(dir / "a.zip", {"file:a/b.txt:644:new", "link:a/link:b.txt"});
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "out/a").c_str(), 0755), 0);
  // The old file has other content and mode 0600; after extraction it must be a new file with the
  // stored 0644.
  writeFile(dir / "out/a/b.txt", "old", 0600);
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1));
  // The second run finds the link from the first in the way, and it is replaced rather than
  // failing with EEXIST.
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_EQ(readFile(dir / "out/a/b.txt"), "new");
  EXPECT_EQ(modeOf(dir / "out/a/b.txt"), 0644u);
  EXPECT_EQ(readFile(dir / "out/a/link"), "new");
}

TEST(UnzipHandler, BackslashNamesMakeFolders) {
  TempDir dir;
  // The archive name is "x\y\z.txt"; after the backslashes are turned into slashes it makes two
  // folders.
  makeArchive(dir / "a.zip", {"file:x\\y\\z.txt:644:zed"});
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_EQ(readFile(dir / "out/x/y/z.txt"), "zed");
}

TEST(UnzipHandler, EmptyArchiveFails) {
  TempDir dir;
  // minizip cannot open a bare empty archive at all; behind a stub it opens and has no entries.
  makeArchive(dir / "empty.zip", {});
  makeArchive(dir / "stub-empty.zip", {"prefix:#!stub"});
  RecordingLogger logger;
  UnzipHandler handler;
  handler.setLogger(&logger);
  // A bare empty archive fails in open, while the archive behind a stub opens but reports no
  // entries.
  EXPECT_FALSE(handler.unzipTo((dir / "empty.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_NE(logger.all().find("50 Cannot open archive"), std::string::npos) << logger.all();
  EXPECT_FALSE(handler.unzipTo((dir / "stub-empty.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_NE(logger.all().find("50 Failed to get file count."), std::string::npos) << logger.all();
}

TEST(UnzipHandler, NotAnArchiveFails) {
  TempDir dir;
  writeFile(dir / "junk.zip", "this is not a zip archive at all");
  UnzipHandler handler;
  EXPECT_FALSE(handler.open((dir / "junk.zip").c_str()));
  EXPECT_FALSE(handler.open(nullptr));
  // With no archive open, extractAll returns false before making any folder, so "out" never
  // appears.
  EXPECT_FALSE(handler.extractAll(dir / "out", false, -1));
  EXPECT_FALSE(handler.unzipTo((dir / "missing.zip").c_str(), (dir / "out").c_str(), false, -1));
  EXPECT_FALSE(exists(dir / "out"));
}

TEST(UnzipHandler, JunkPathsWritesIntoTheDestination) {
  TempDir dir;
  // With junkPaths the folder entry creates nothing and both files land directly in the
  // destination.
  makeArchive(dir / "a.zip", {"dir:a/:755", "file:a/b.txt:644:bee", "file:c/d/e.txt:644:e"});
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), true, -1));
  EXPECT_EQ((treeOf(dir / "out")), (Tree{{"b.txt", {'f', 0644, "bee"}}, {"e.txt", {'f', 0644, "e"}}}));
}

TEST(UnzipHandler, ModeOverrideReplacesStoredModes) {
  TempDir dir;
  makeArchive(dir / "a.zip", {"file:a.txt:600:a", "file:b:4755:b"});
  UnzipHandler handler;
  // 06640 masked with 0777 gives 0640 for both files, dropping the setuid bit stored on "b".
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, 06640));
  EXPECT_EQ(modeOf(dir / "out/a.txt"), 0640u);
  EXPECT_EQ(modeOf(dir / "out/b"), 0640u);
}

struct CallbackCase {
  const char* name;
  int answerForSecond;  // answer at kEntryStarting for "2.txt"
  int chunkAnswer;      // answer at kChunkWritten
  bool result;
  Tree tree;
};

void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class UnzipCallbackAnswers : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(UnzipCallbackAnswers, AreHonoured) {
  const CallbackCase& c = GetParam();
  TempDir dir;
  makeArchive(dir / "a.zip", {"file:1.txt:644:one", "file:2.txt:644:two", "file:3.txt:644:three"});
  UnzipHandler handler;
  // Only "2.txt" gets the case's answer at kEntryStarting; every chunk gets chunkAnswer.
  handler.setProgressCallback([&](UnzipHandler::Progress* p) {
    if (p->kind == UnzipHandler::kEntryStarting && std::string(p->entryName) == "2.txt")
      return c.answerForSecond;
    if (p->kind == UnzipHandler::kChunkWritten) return c.chunkAnswer;
    return UnzipHandler::kContinue;
  });
  EXPECT_EQ(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1), c.result);
  EXPECT_EQ(treeOf(dir / "out"), c.tree);
}

// The chunk answer 7 is not kContinue, so the first entry's only chunk fails it; the file is
// removed and the destination stays empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnzipCallbackAnswers,
    ::testing::Values(
        CallbackCase{"SkipOneEntry",
                     UnzipHandler::kSkip,
                     0,
                     true,
                     {{"1.txt", {'f', 0644, "one"}}, {"3.txt", {'f', 0644, "three"}}}},
        CallbackCase{
            "CancelStopsWithFailure", UnzipHandler::kCancel, 0, false, {{"1.txt", {'f', 0644, "one"}}}},
        CallbackCase{"ChunkRefusalFailsAndLeavesNoPartialFile", UnzipHandler::kContinue, 7, false, {}}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.name); });

struct MetadataCase {
  const char* name;
  bool fileExistsFirst;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class UnzipMetadataEntries : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(UnzipMetadataEntries, AreNotWrittenAsFiles) {
  TempDir dir;
  std::vector<std::string> entries;
  if (GetParam().fileExistsFirst) entries.push_back("file:a/b.txt:644:content");
  // "__MACOSX/._top" has two parts and becomes "top", which is created empty at the top of the
  // destination.
  entries.push_back("file:__MACOSX/a/._b.txt:644:APPLEDOUBLE");
  entries.push_back("file:__MACOSX/._top:644:APPLEDOUBLE");
  makeArchive(dir / "a.zip", entries);
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "out").c_str(), false, -1));
  Tree tree = treeOf(dir / "out");
  EXPECT_EQ(tree.count("__MACOSX"), 0u);
  ASSERT_EQ(tree.count("a/b.txt"), 1u);
  // An existing file keeps its content; otherwise the file is created empty.
  EXPECT_EQ(tree["a/b.txt"].data, GetParam().fileExistsFirst ? "content" : "");
  EXPECT_EQ(tree.count("top"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Order, UnzipMetadataEntries,
                         ::testing::Values(MetadataCase{"AfterItsFile", true},
                                           MetadataCase{"WithoutItsFile", false}),
                         [](const ::testing::TestParamInfo<MetadataCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(UnzipHandler, DefaultDestinationCutsOnlyTheArchiveName) {
  TempDir dir;
  // The folder name "v1.2" contains a dot that must not be taken as the archive's extension.
  ASSERT_EQ(mkdir((dir / "v1.2").c_str(), 0755), 0);
  makeArchive(dir / "v1.2/pkg.zip", {"file:f.txt:644:f"});
  makeArchive(dir / "v1.2/archive", {"file:f.txt:644:f"});
  UnzipHandler handler((dir / "v1.2/pkg.zip").c_str());
  EXPECT_EQ(handler.defaultDestination(), dir / "v1.2/pkg");
  ASSERT_TRUE(handler.open((dir / "v1.2/archive").c_str()));
  EXPECT_EQ(handler.defaultDestination(), dir / "v1.2/archive");
  // A null destination uses the default from this open, "v1.2/pkg".
  ASSERT_TRUE(handler.unzipTo((dir / "v1.2/pkg.zip").c_str(), nullptr, false, -1));
  EXPECT_EQ(readFile(dir / "v1.2/pkg/f.txt"), "f");
}

TEST(UnzipHandler, MakeDirs) {
  TempDir dir;
  UnzipHandler handler;
  EXPECT_TRUE(handler.makeDirs(dir / "x/y/z"));
  EXPECT_TRUE(handler.makeDirs(dir / "x/y/z/"));
  EXPECT_TRUE(handler.makeDirs(dir / "x"));
  writeFile(dir / "file", "f");
  EXPECT_FALSE(handler.makeDirs(dir / "file"));
  // Fails because the parent is a regular file.
  EXPECT_FALSE(handler.makeDirs(dir / "file/sub"));
  ASSERT_EQ(symlink((dir / "x").c_str(), (dir / "link").c_str()), 0);
  // A link to an existing folder is refused, even though the folder behind it is real.
  EXPECT_FALSE(handler.makeDirs(dir / "link"));
  EXPECT_FALSE(handler.makeDirs(""));
}

TEST(UnzipHandler, EntryRecordAndSingleEntryExtraction) {
  TempDir dir;
  makeArchive(dir / "a.zip", {"file:a\\b.txt:4755:bee", "plain:c.txt:c"});
  UnzipHandler handler((dir / "a.zip").c_str());
  UnzipHandler::EntryRecord record;
  ASSERT_TRUE(handler.getCurrentFileInfo(record));
  EXPECT_EQ(record.name, "a/b.txt");
  // The record keeps the stored type and setuid bits, while the extracted file below ends as 0755.
  EXPECT_EQ(record.unixMode, 0104755u);
  EXPECT_EQ(record.uncompressedSize, 3u);
  EXPECT_FALSE(record.isDirectory);
  // Method 8 is deflate.
  EXPECT_EQ(record.compressionMethod, 8u);
  ASSERT_TRUE(handler.extractCurrentFile(dir / "out", false, -1));
  EXPECT_EQ(readFile(dir / "out/a/b.txt"), "bee");
  EXPECT_EQ(modeOf(dir / "out/a/b.txt"), 0755u);
  handler.close();
  // After close, both calls fail, as no archive is open.
  EXPECT_FALSE(handler.getCurrentFileInfo(record));
  EXPECT_FALSE(handler.extractCurrentFile(dir / "out", false, -1));
}

// Hostile and odd archives: each is refused with a clear message or made harmless, and nothing is
// ever written outside the destination.
struct HostileCase {
  const char* name;
  std::vector<std::string> entries;  // "@OUT@" is replaced by the folder beside the destination
  bool result;
  const char* message;  // expected in the log when the result is false
  Tree expected;        // the destination afterwards (checked when `checkTree`)
  bool checkTree = true;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class UnzipHostileArchives : public ::testing::TestWithParam<HostileCase> {};

TEST_P(UnzipHostileArchives, StayInsideTheDestination) {
  const HostileCase& c = GetParam();
  TempDir dir;
  // The destination and the folder "outside" are siblings under "work", so any escape lands in a
  // place the checks below can see.
  const std::string destination = dir / "work/dest";
  const std::string outside = dir / "work/outside";
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  writeFile(outside + "/victim", "untouched", 0644);
  std::vector<std::string> entries;
  for (std::string entry : c.entries) {
    size_t at = entry.find("@OUT@");
    if (at != std::string::npos) entry.replace(at, 5, outside);
    entries.push_back(entry);
  }
  makeArchive(dir / "hostile.zip", entries);
  RecordingLogger logger;
  UnzipHandler handler;
  handler.setLogger(&logger);
  EXPECT_EQ(handler.unzipTo((dir / "hostile.zip").c_str(), destination.c_str(), false, -1), c.result)
      << logger.all();
  if (!c.result) {
    EXPECT_NE(logger.all().find(c.message), std::string::npos) << logger.all();
  }
  // The file outside stays as written, whatever the archive tried.
  EXPECT_EQ(treeOf(outside), (Tree{{"victim", {'f', 0644, "untouched"}}}));
  EXPECT_EQ(linksLeaving(destination), std::vector<std::string>{});
  Tree work = treeOf(dir / "work");
  for (const auto& [path, entry] : work) {
    // Anything in "work" beyond dest and outside would have been written beside them.
    EXPECT_TRUE(path.rfind("dest", 0) == 0 || path.rfind("outside", 0) == 0) << "written outside: " << path;
  }
  if (c.checkTree) {
    EXPECT_EQ(treeOf(destination), c.expected);
  }
}

// Names with "..", a backslash "..", absolute paths and overlong names are refused before anything
// is written. "LinkClimbingOutThroughAnotherLink" passes the textual check ("a/../outside" stays
// beneath as text), but once "a" -> "." exists it resolves above the destination, so it is removed
// in the second pass while "a" and "f" stay. "LinkClimbingOutThroughALaterLink" relies on map
// order: "b" is made before "z", and both are checked only afterwards. "FileThenLinkOverItsFolder"
// fails because a real folder "e" is in the link's way. Folder modes in "InTreeLinkKept" depend on
// the umask, so that tree is not compared.
INSTANTIATE_TEST_SUITE_P(
    Archives, UnzipHostileArchives,
    ::testing::Values(
        HostileCase{"DotDotName", {"file:../evil:644:x"}, false, "Refused entry '../evil'", {}},
        HostileCase{
            "DotDotInsideName", {"file:a/../../evil:644:x"}, false, "name leaves the destination", {}},
        HostileCase{"BackslashDotDot", {"file:..\\evil:644:x"}, false, "name leaves the destination", {}},
        HostileCase{"AbsoluteName", {"file:@OUT@/victim:644:x"}, false, "absolute name", {}},
        HostileCase{
            "MetadataDotDot", {"file:__MACOSX/../._evil:644:x"}, false, "name leaves the destination", {}},
        HostileCase{"AbsoluteLink", {"link:etc:/etc"}, false, "target outside the destination", {}},
        HostileCase{"EscapingLink", {"link:a/l:../../outside"}, false, "target outside the destination", {}},
        HostileCase{"LinkToOutsideThenFileThroughIt",
                    {"link:e:@OUT@", "file:e/victim:644:overwritten"},
                    false,
                    "Refused link 'e'",
                    {}},
        HostileCase{"LinkClimbingOutThroughAnotherLink",
                    {"link:a:.", "link:up:a/../outside", "file:f:644:f"},
                    false,
                    "Refused link 'up' -> 'a/../outside'",
                    {{"a", {'l', 0, "."}}, {"f", {'f', 0644, "f"}}}},
        HostileCase{"LinkClimbingOutThroughALaterLink",
                    {"link:b:z/..", "link:z:."},
                    false,
                    "Refused link 'b' -> 'z/..'",
                    {{"z", {'l', 0, "."}}}},
        HostileCase{"FileThenLinkOverItsFolder",
                    {"file:e/x:644:x", "link:e:."},
                    false,
                    "Failed to create link",
                    {},
                    false},
        HostileCase{"InTreeLinkKept",
                    {"file:a/f:644:f", "link:b/l:../a/f"},
                    true,
                    "",
                    {{"a", {'d', 0755, ""}},
                     {"a/f", {'f', 0644, "f"}},
                     {"b", {'d', 0755, ""}},
                     {"b/l", {'l', 0, "../a/f"}}},
                    false},
        HostileCase{"SetuidAndSetgidDropped",
                    {"file:s:4755:s", "file:g:2750:g", "dir:t/:1777"},
                    true,
                    "",
                    {{"s", {'f', 0755, "s"}}, {"g", {'f', 0750, "g"}}, {"t", {'d', 0777, ""}}}},
        HostileCase{"NoUnixModeGetsDefault", {"plain:p.txt:p"}, true, "", {{"p.txt", {'f', 0644, "p"}}}},
        HostileCase{"BadCrcRefusedAndRemoved",
                    {"file:good:644:good", "badcrc:bad:corrupted-payload-here"},
                    false,
                    "CRC mismatch",
                    {{"good", {'f', 0644, "good"}}}},
        HostileCase{
            "EncryptedRefused", {"encrypted:e:secret"}, false, "encrypted entries are not supported", {}},
        HostileCase{"OverlongNameRefused",
                    {"file:" + std::string(1100, 'n') + ":644:x"},
                    false,
                    "longer than 1024 bytes",
                    {}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Links planted in the destination before extraction are never followed.
TEST(UnzipHandler, PlantedLinksAreNotFollowed) {
  TempDir dir;
  const std::string destination = dir / "dest";
  const std::string outside = dir / "outside";
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  writeFile(outside + "/victim", "untouched", 0644);
  writeFile(outside + "/hard", "untouched", 0644);
  ASSERT_EQ(symlink(outside.c_str(), (destination + "/folderlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (destination + "/filelink").c_str()), 0);
  ASSERT_EQ(link((outside + "/hard").c_str(), (destination + "/hardlink").c_str()), 0);

  // Both names exist in the destination as a link and as a hard link to files outside; each is
  // unlinked and recreated, so the outside files keep their content.
  makeArchive(dir / "files.zip", {"file:filelink:644:replaced", "file:hardlink:644:replaced"});
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzipTo((dir / "files.zip").c_str(), destination.c_str(), false, -1));
  EXPECT_EQ(readFile(destination + "/filelink"), "replaced");
  EXPECT_EQ(readFile(destination + "/hardlink"), "replaced");

  // "folderlink" is a link to a folder outside; opening it as a parent folder is refused, so the
  // entry fails.
  makeArchive(dir / "through.zip", {"file:folderlink/victim:644:overwritten"});
  RecordingLogger logger;
  handler.setLogger(&logger);
  EXPECT_FALSE(handler.unzipTo((dir / "through.zip").c_str(), destination.c_str(), false, -1));
  EXPECT_NE(logger.all().find("Failed to CreateFilePath"), std::string::npos) << logger.all();
  EXPECT_EQ(treeOf(outside),
            (Tree{{"victim", {'f', 0644, "untouched"}}, {"hard", {'f', 0644, "untouched"}}}));
}

// The destination folder itself may not be a link either.
TEST(UnzipHandler, DestinationThatIsALinkIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  // "dest" itself is the link; it is opened with O_NOFOLLOW and refused, so nothing reaches
  // "real".
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "dest").c_str()), 0);
  makeArchive(dir / "a.zip", {"file:f:644:f"});
  UnzipHandler handler;
  EXPECT_FALSE(handler.unzipTo((dir / "a.zip").c_str(), (dir / "dest").c_str(), false, -1));
  EXPECT_FALSE(exists(dir / "real/f"));
}

// A destination reached through a link that a local user planted in a folder others may write;
// the folder the link leads to exists, as an attacker would make sure it does.
struct PlantedDestinationCase {
  const char* name;
  mode_t sharedMode;        // of the folder that holds the planted links
  const char* destination;  // relative to that folder; "dest" and "hop" both lead to "outside"
};

class UnzipPlantedDestination : public ::testing::TestWithParam<PlantedDestinationCase> {};

TEST_P(UnzipPlantedDestination, IsRefusedAndNothingIsWrittenOutside) {
  TempDir dir;
  const std::string shared = dir / "shared";
  const std::string outside = dir / "outside";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // chmod after mkdir, because mkdir's mode is reduced by the umask while the test needs these
  // exact bits.
  ASSERT_EQ(chmod(shared.c_str(), GetParam().sharedMode), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outside + "/dest").c_str(), 0755), 0);
  ASSERT_EQ(chmod((outside + "/dest").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (shared + "/dest").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (shared + "/hop").c_str()), 0);
  makeArchive(dir / "a.zip", {"file:f:644:payload", "dir:sub/:755"});

  const std::string destination = shared + "/" + GetParam().destination;
  UnzipHandler handler;
  RecordingLogger logger;
  handler.setLogger(&logger);
  // Each entry point must refuse the destination: unzipTo, extractCurrentFile and makeDirs.
  EXPECT_FALSE(handler.unzipTo((dir / "a.zip").c_str(), destination.c_str(), false, -1));
  EXPECT_NE(logger.all().find("Folder creation failed"), std::string::npos) << logger.all();
  ASSERT_TRUE(handler.open((dir / "a.zip").c_str()));
  EXPECT_FALSE(handler.extractCurrentFile(destination, false, -1));
  EXPECT_FALSE(handler.makeDirs(destination));
  // Only the folder the test made is there; no file and no "new" folder was created outside.
  EXPECT_EQ(treeOf(outside), (Tree{{"dest", {'d', 0755, ""}}}));
}

// The cases are: the final link named with a trailing slash; a link on the way inside a sticky
// folder open to all; one inside a folder the group may write; and the same link with a further
// folder still to be made beyond it.
INSTANTIATE_TEST_SUITE_P(
    Links, UnzipPlantedDestination,
    ::testing::Values(PlantedDestinationCase{"DestinationLinkNamedWithATrailingSlash", 0755, "dest/"},
                      PlantedDestinationCase{"LinkOnTheWayInAStickyFolderOpenToAll", 01777, "hop/dest"},
                      PlantedDestinationCase{"LinkOnTheWayInAFolderOpenToTheGroup", 0775, "hop/dest"},
                      PlantedDestinationCase{"LinkOnTheWayToAFolderStillToMake", 01777, "hop/dest/new"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
