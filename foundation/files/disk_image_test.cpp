/*
 * Exercises attaching and detaching disk images end to end: real ISO 9660 images are built with
 * xorriso and FAT images with the mtools programs, inside a fresh temporary folder for each test,
 * and each test then checks the resulting folder, its contents, its modes and the logged lines.
 * Two parameterized suites run one attach-and-detach check over both image kinds and one failure
 * check over several broken inputs. Other tests point the `diskImageTool` setting at small shell
 * scripts that write escaping links, FIFOs, setuid programs or very deep trees, and check what is
 * left. Tests that attach also detach, because the table of attachments is shared by the whole
 * process.
 */
#include "foundation/files/disk_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/child_process.h"
#include "testing/recording_logger.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// Runs a fixture-building tool; true when it exited with 0.
bool run(const std::vector<std::string>& argv, std::string* errors = nullptr) {
  // argv[0] serves as both the program path and the first argument, so `argv` must not be empty;
  // stdin is tied to null so no tool can sit waiting for input.
  platform::ChildSpec spec;
  spec.path = argv[0];
  spec.argv = argv;
  spec.nullStdin = true;
  std::string output;
  std::string stderrText;
  int status = -1;
  int error = 0;
  // `ran` is false when the tool could not be started at all; otherwise `status` holds its exit
  // status. Standard output is dropped, and only stderr is handed back for the failure message.
  const bool ran = platform::runAndCapture(spec, output, stderrText, status, error);
  if (errors != nullptr) *errors = stderrText;
  return ran && status == 0;
}

// Parent folders are created first, so nested paths such as "sub/b.txt" can be written in one
// call.
void put(const std::string& path, std::string_view content, unsigned mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, content, mode);
}

// The files every image holds: a.txt, sub/b.txt.
void fillSource(const std::string& source) {
  put(source + "/a.txt", "hello\n");
  put(source + "/sub/b.txt", "deep\n");
}

// An ISO 9660 image (with Rock Ridge names, links and modes) of `source`, named like a disk image.
std::string makeIsoImage(const TempDir& dir, const std::string& source, const std::string& name = "iso.dmg") {
  // -R adds Rock Ridge records, so the links and modes of the source tree survive into the image.
  // EXPECT rather than ASSERT is used because gtest's ASSERT cannot be used in a function that
  // returns a value.
  const std::string image = dir / name;
  std::string errors;
  EXPECT_TRUE(run({"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", image, source}, &errors))
      << errors;
  return image;
}

// A FAT floppy image holding a.txt and sub/b.txt.
std::string makeFatImage(const TempDir& dir) {
  // FAT has no symbolic links and no Unix modes, so this image tests plain extraction only. The
  // source files are written beside the image and copied in one by one.
  const std::string image = dir / "fat.dmg";
  put(dir / "fat-src/a.txt", "hello\n");
  put(dir / "fat-src/b.txt", "deep\n");
  // mformat creates the 1440 KB floppy image file itself (-C). "::" names the root of the image.
  EXPECT_TRUE(run({"/usr/bin/mformat", "-C", "-i", image, "-f", "1440", "::"}));
  EXPECT_TRUE(run({"/usr/bin/mcopy", "-i", image, dir / "fat-src/a.txt", "::a.txt"}));
  // The "sub" folder must exist inside the image before b.txt can be copied into it.
  EXPECT_TRUE(run({"/usr/bin/mmd", "-i", image, "::sub"}));
  EXPECT_TRUE(run({"/usr/bin/mcopy", "-i", image, dir / "fat-src/b.txt", "::sub/b.txt"}));
  return image;
}

// Uses lstat, so for a link this gives the link's own mode, not its target's. When lstat fails,
// `info` stays zeroed and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode;
}

// Uses lstat, so a dangling link still counts as existing; the tests that expect a link to be
// removed depend on this.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Substring match on any recorded line. It is used where the expected text is only part of a
// longer message.
bool hasLineContaining(const RecordingLogger& logger, const std::string& text) {
  for (const std::string& line : logger.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// `name` becomes the suffix of the test name. `make` builds the image inside the given folder and
// returns its path.
struct ImageCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;
};

class DiskImageAttachTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DiskImageAttachTest, AttachesIntoAPrivateFolderAndDetachRemovesIt) {
  TempDir dir;
  const std::string image = GetParam().make(dir);
  const std::string mountPoint = dir / "mount-point";
  std::string actual;
  bool here = false;
  ASSERT_TRUE(qubo::mountDMG(image, mountPoint, actual, here));
  EXPECT_EQ(actual, mountPoint);
  EXPECT_TRUE(here);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so exactly 0700 must remain.
  EXPECT_EQ(modeOf(mountPoint) & 07777, 0700u);
  EXPECT_EQ(readFile(mountPoint + "/a.txt"), "hello\n");
  EXPECT_EQ(readFile(mountPoint + "/sub/b.txt"), "deep\n");

  // Detaching must remove the extracted folder but leave the image file where it was.
  EXPECT_TRUE(qubo::unmountDMG(mountPoint));
  EXPECT_FALSE(exists(mountPoint));
  EXPECT_TRUE(exists(image));
}

// The ISO case needs a source tree first; the FAT case builds its own.
INSTANTIATE_TEST_SUITE_P(Images, DiskImageAttachTest,
                         ::testing::Values(ImageCase{"Iso9660",
                                                     [](const TempDir& d) {
                                                       fillSource(d / "src");
                                                       return makeIsoImage(d, d / "src");
                                                     }},
                                           ImageCase{"Fat",
                                                     [](const TempDir& d) { return makeFatImage(d); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiskImage, AnAttachedImageIsFoundWhereItAlreadyIs) {
  TempDir dir;
  fillSource(dir / "src");
  const std::string image = makeIsoImage(dir, dir / "src");
  const std::string first = dir / "first";
  std::string actual;
  bool here = false;
  // The mount point is given with a trailing slash, yet the reported mount point below has none.
  ASSERT_TRUE(qubo::mountDMG(image, first + "/", actual, here));
  EXPECT_EQ(actual, first);

  RecordingLogger logger;
  // The path given next goes through the "alias" link and a "./" step. It still names the same
  // image once links are resolved, so the table lookup must find the first attachment.
  fs::create_directory_symlink(dir.path(), dir / "alias");
  EXPECT_TRUE(qubo::mountDMG(dir / "alias/./iso.dmg", dir / "second", actual, false, here, &logger));
  EXPECT_EQ(actual, first);
  EXPECT_FALSE(here);
  // A fallback to an existing attachment must not create the requested folder.
  EXPECT_FALSE(exists(dir / "second"));
  EXPECT_TRUE(logger.has("50 NOTE Failed to mount the package dmg. checking if already mounted..."))
      << logger.all();

  // After the detach the table entry is gone, so the same image attaches anew and reports `here`
  // as true.
  ASSERT_TRUE(qubo::unmountDMG(first));
  EXPECT_TRUE(qubo::mountDMG(image, dir / "second", actual, here)) << "detached, it attaches anew";
  EXPECT_TRUE(here);
  EXPECT_TRUE(qubo::unmountDMG(dir / "second"));
}

// `reason` is a substring the log must show, so one case can match text from the extraction step.
struct FailureCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the image path
  const char* reason;                               // a text the log must show
};

class DiskImageFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DiskImageFailureTest, GivesAClearErrorAndLeavesNothing) {
  TempDir dir;
  const std::string image = GetParam().make(dir);
  RecordingLogger logger;
  // `actual` is preset to a non-empty value to prove that a failed attach clears it.
  std::string actual = "stale";
  bool here = true;
  EXPECT_FALSE(qubo::mountDMG(image, dir / "mount-point", actual, here, &logger));
  EXPECT_EQ(actual, "");
  EXPECT_FALSE(exists(dir / "mount-point"));
  EXPECT_TRUE(hasLineContaining(logger, GetParam().reason)) << logger.all();
  // Every failure ends with this line, because a failed attach always falls back to looking the
  // image up in the table.
  EXPECT_TRUE(logger.has("50 Error Failed to find the already mounted location ....")) << logger.all();
}

INSTANTIATE_TEST_SUITE_P(Images, DiskImageFailureTest,
                         ::testing::Values(FailureCase{"NotAnImage",
                                                       [](const TempDir& d) {
                                                         // 64 KiB of a single repeated byte, which the
                                                         // extraction step cannot open as any image.
                                                         put(d / "junk.dmg", std::string(65536, '\x5A'));
                                                         return d / "junk.dmg";
                                                       },
                                                       "Cannot open the file as"},
                                           FailureCase{"TruncatedImage",
                                                       [](const TempDir& d) {
                                                         // The 300000-byte file cannot fit in an image cut to
                                                         // 60000 bytes, so its data ends partway through.
                                                         put(d / "src/big.bin", std::string(300000, 'x'));
                                                         const std::string image = makeIsoImage(d, d / "src");
                                                         fs::resize_file(image, 60000);
                                                         return image;
                                                       },
                                                       "Error Failed to attach the disk image"},
                                           FailureCase{"LinkLeadingOutside",
                                                       [](const TempDir& d) {
                                                         fillSource(d / "src");
                                                         // From mount-point/sub, three ".." steps lead to the
                                                         // parent of the test folder, past the mount point.
                                                         // Here the whole attach is expected to fail, not
                                                         // just the link to be removed.
                                                         fs::create_symlink("../../../outside",
                                                                            d / "src/sub/escape");
                                                         return makeIsoImage(d, d / "src");
                                                       },
                                                       "Dangerous link path"},
                                           FailureCase{"MissingImage",
                                                       [](const TempDir& d) { return d / "missing.dmg"; },
                                                       "Error no disk image at"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiskImage, MissingToolIsAClearError) {
  TempDir dir;
  fillSource(dir / "src");
  const std::string image = makeIsoImage(dir, dir / "src");
  // The setting names a path that is never created, so the tool cannot be run.
  ScopedSettings settings("diskImageTool = " + dir / "no-such-7zz" + "\n");
  RecordingLogger logger;
  std::string actual;
  bool here = false;
  EXPECT_FALSE(qubo::mountDMG(image, dir / "mount-point", actual, here, &logger));
  EXPECT_TRUE(hasLineContaining(logger, "the disk-image tool '" + dir / "no-such-7zz" + "' is missing"))
      << logger.all();
  EXPECT_FALSE(exists(dir / "mount-point"));
}

TEST(DiskImage, AbsoluteLinkInTheImageStaysInsideTheMountPoint) {
  TempDir dir;
  fillSource(dir / "src");
  fs::create_directory_symlink("/etc", dir / "src/etc");
  fs::create_symlink("sub/b.txt", dir / "src/relative");
  const std::string image = makeIsoImage(dir, dir / "src");
  const std::string mountPoint = dir / "mount-point";
  std::string actual;
  bool here = false;
  ASSERT_TRUE(qubo::mountDMG(image, mountPoint, actual, here));
  ASSERT_TRUE(exists(mountPoint + "/etc"));
  // rfind(prefix, 0) == 0 tests "starts with": the link to "/etc" must now point somewhere under
  // the mount point.
  EXPECT_EQ(fs::read_symlink(mountPoint + "/etc").string().rfind(mountPoint + "/", 0), 0u);
  // A relative link that stays inside is kept and still resolves to its target.
  EXPECT_EQ(readFile(mountPoint + "/relative"), "deep\n");
  EXPECT_TRUE(qubo::unmountDMG(mountPoint));
}

TEST(DiskImage, SetuidProgramInTheImageLosesItsBit) {
  TempDir dir;
  fillSource(dir / "src");
  put(dir / "src/tool", "#!/bin/sh\n", 04755);
  // The mode is set again and checked, so the source file surely carries the setuid bit before it
  // is imaged.
  ASSERT_EQ(::chmod((dir / "src/tool").c_str(), 04755), 0);
  const std::string image = makeIsoImage(dir, dir / "src");
  const std::string mountPoint = dir / "mount-point";
  std::string actual;
  bool here = false;
  ASSERT_TRUE(qubo::mountDMG(image, mountPoint, actual, here));
  EXPECT_EQ(modeOf(mountPoint + "/tool") & (S_ISUID | S_ISGID), 0u);
  EXPECT_TRUE(qubo::unmountDMG(mountPoint));
}

// A stand-in for an extraction tool that writes whatever an image could hold, unchecked: the
// attachment must still end with nothing that leads outside and no special files.
TEST(DiskImage, WhatALaxToolLeavesIsCleanedUp) {
  TempDir dir;
  put(dir / "outside/secret", "secret");
  put(dir / "image.dmg", "any bytes");
  const std::string script =
      "#!/bin/sh\n"
      "for a; do case \"$a\" in -o*) out=${a#-o};; esac; done\n"
      "mkdir -p \"$out/sub\" || exit 2\n"
      "echo data > \"$out/sub/file\"\n"
      "ln -s " +
      dir / "outside" +
      " \"$out/absolute\"\n"
      "ln -s ../../outside \"$out/sub/climbs\"\n"
      "ln -s file \"$out/sub/fine\"\n"
      "ln -s . \"$out/top\"\n"
      "ln -s top/.. \"$out/up\"\n"
      "ln -s \"$out/sub/file\" \"$out/inside\"\n"
      "mkfifo \"$out/fifo\"\n"
      "cp /bin/true \"$out/tool\" && chmod 4755 \"$out/tool\"\n";
  // Mode 0755 makes the script executable, so it can be run in place of the extraction tool.
  put(dir / "lax-tool", script, 0755);
  ScopedSettings settings("diskImageTool = " + dir / "lax-tool" + "\n");
  RecordingLogger logger;
  const std::string mountPoint = dir / "mount-point";
  std::string actual;
  bool here = false;
  ASSERT_TRUE(qubo::mountDMG(dir / "image.dmg", mountPoint, actual, here, &logger));
  // These entries would reach the test folder's "outside" directory and must be gone after the
  // attach.
  EXPECT_FALSE(exists(mountPoint + "/absolute"));
  EXPECT_FALSE(exists(mountPoint + "/sub/climbs"));
  EXPECT_FALSE(exists(mountPoint + "/up"))
      << "each step is harmless text, but through the link top it climbs out";
  EXPECT_FALSE(exists(mountPoint + "/fifo"));
  // The links that stay inside survive, including one given as an absolute path into the mount
  // point.
  EXPECT_EQ(readFile(mountPoint + "/sub/fine"), "data\n");
  EXPECT_EQ(readFile(mountPoint + "/inside"), "data\n");
  // "top" points at the mount point's root, so a path through it still reaches sub/file.
  EXPECT_EQ(readFile(mountPoint + "/top/sub/file"), "data\n");
  EXPECT_EQ(modeOf(mountPoint + "/tool") & (S_ISUID | S_ISGID), 0u);
  // Each removal is logged with the entry's path relative to the mount point.
  for (const char* removed : {"absolute", "sub/climbs", "up", "fifo"}) {
    EXPECT_TRUE(hasLineContaining(logger, std::string("Removed '") + removed + "'")) << logger.all();
  }
  EXPECT_TRUE(qubo::unmountDMG(mountPoint));
  // The detach must not follow any link out of the mount point and delete the files behind it.
  EXPECT_EQ(readFile(dir / "outside/secret"), "secret");
}

// A tree deeper than the walk can hold open must not pass unchecked: either every level is checked
// (the escaping link at the bottom is gone) or the attach fails and nothing is left.
class DeepImageTest : public ::testing::TestWithParam<int> {};

TEST_P(DeepImageTest, EscapingLinkAtTheBottomNeverSurvivesAnAttach) {
  TempDir dir;
  put(dir / "outside/secret", "secret");
  put(dir / "image.dmg", "any bytes");
  std::string levels;
  // With a depth of 700, the script builds 700 nested folders named "d" and puts an absolute link
  // leading outside at the bottom.
  for (int i = 0; i < GetParam(); ++i) levels += "d/";
  const std::string script =
      "#!/bin/sh\n"
      "for a; do case \"$a\" in -o*) out=${a#-o};; esac; done\n"
      "cd \"$out\" && mkdir -p " +
      levels + " && cd " + levels + " || exit 2\n" + "ln -s " + dir / "outside" + " escape\n";
  put(dir / "deep-tool", script, 0755);
  ScopedSettings settings("diskImageTool = " + dir / "deep-tool" + "\n");
  // The usual default limit of open descriptors, whatever this machine allows.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  // The descriptor limit is capped at 1024. A walk that holds one descriptor per level needs about
  // 700 of them here, so it fits under the cap.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  RecordingLogger logger;
  const std::string mountPoint = dir / "mount-point";
  std::string actual;
  bool here = false;
  // The limit is restored right after the attach, before any check, so a failing ASSERT cannot
  // leave the process with the lowered limit.
  const bool attached = qubo::mountDMG(dir / "image.dmg", mountPoint, actual, here, &logger);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::string bottom = mountPoint;
  for (int i = 0; i < GetParam(); ++i) bottom += "/d";
  struct stat info {};
  // Both outcomes are first checked for safety; success is demanded only afterwards, so a failed
  // attach still proves that nothing was left behind.
  if (attached) {
    EXPECT_NE(::lstat((bottom + "/escape").c_str(), &info), 0) << "the escaping link survived the attach";
    EXPECT_TRUE(qubo::unmountDMG(mountPoint));
  } else {
    EXPECT_NE(::lstat(mountPoint.c_str(), &info), 0) << "a failed attach leaves nothing";
  }
  EXPECT_TRUE(attached) << "a walk of one descriptor per level checks this depth whole\n" << logger.all();
  EXPECT_EQ(readFile(dir / "outside/secret"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Depths, DeepImageTest, ::testing::Values(700),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST(DiskImage, PlantedMountPointIsRefused) {
  TempDir dir;
  fillSource(dir / "src");
  const std::string image = makeIsoImage(dir, dir / "src");
  // "planted" already exists with content. The mount point must not exist yet, so this attach is
  // refused and "keep" stays.
  put(dir / "planted/keep", "keep");
  fs::create_directory(dir / "victim");
  fs::create_directory_symlink(dir / "victim", dir / "link");
  fs::create_directory(dir / "shared");
  // Mode 01777 makes "shared" world-writable and sticky. The third mount point is reached through
  // a link inside it, and the attach must refuse it rather than write into "victim".
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  fs::create_directory_symlink(dir / "victim", dir / "shared/planted");
  for (const std::string& mountPoint : {dir / "planted", dir / "link", dir / "shared/planted/mount-point"}) {
    std::string actual;
    bool here = false;
    EXPECT_FALSE(qubo::mountDMG(image, mountPoint, actual, here)) << mountPoint;
  }
  EXPECT_EQ(readFile(dir / "planted/keep"), "keep");
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
}

TEST(DiskImage, DetachTouchesOnlyAttachedImages) {
  TempDir dir;
  put(dir / "folder/keep", "keep");
  RecordingLogger logger;
  // A folder that was never attached, a missing path and an empty string must all be refused.
  EXPECT_FALSE(qubo::unmountDMG(dir / "folder", &logger));
  EXPECT_FALSE(qubo::unmountDMG(dir / "missing", &logger));
  EXPECT_FALSE(qubo::unmountDMG("", &logger));
  EXPECT_EQ(readFile(dir / "folder/keep"), "keep");
  // Exactly one error line per call, and nothing else is logged.
  EXPECT_EQ(logger.lines(), std::vector<std::string>(3, "50 Error Failed to unmount"));
}

TEST(DiskImage, ThreadsAttachAndDetachTheirOwnImages) {
  TempDir dir;
  fillSource(dir / "src");
  std::vector<std::string> images;
  // Four images from the same source. Each thread attaches its own image at its own mount point,
  // three times over.
  for (int i = 0; i < 4; ++i)
    images.push_back(makeIsoImage(dir, dir / "src", "image" + std::to_string(i) + ".dmg"));
  std::vector<int> failures(images.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < images.size(); ++i) {
    // `i` is captured by value so each thread keeps its own index. Each thread writes only its own
    // slot of `failures`, so no two threads write the same element.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        const std::string mountPoint = dir / ("mount-" + std::to_string(i));
        std::string actual;
        bool here = false;
        if (!qubo::mountDMG(images[i], mountPoint, actual, here) || !here ||
            readFile(mountPoint + "/a.txt") != "hello\n" || !qubo::unmountDMG(mountPoint)) {
          ++failures[i];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The whole vector is compared, so a failure report shows which thread failed.
  EXPECT_EQ(failures, std::vector<int>(images.size(), 0));
}

}  // namespace
}  // namespace zov::testing
