/*
 * Exercises the file target through the process-wide registry. Each fixture builds a target in a
 * private temporary folder and registers it, which opens the log and may rotate it. Lines are then
 * sent by name with dispatchFormatted, and the file is read back. Parameterised cases pin the
 * file-name checks, the size limit of each level, the 900-second check rule and the pruning
 * marker. Lock tests use a second InterProcessLock on the same path as a rival writer. Root-only
 * cases plant links, FIFOs and user-owned folders, then check that nothing is written or created
 * through them.
 */
#include "foundation/logging/log_target_default.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sem.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/inter_process_lock.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_pruning.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/tests/log_test_support.h"
#include "platform/console_user.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace qubo {
namespace {

namespace fs = std::filesystem;
using zov::testing::readFile;
using zov::testing::readLines;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::writeFile;

// Returns the sorted names of every entry in `folder`, folders included, so results compare in a
// stable order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the entries whose names isLogBackupName accepts as dated copies of ZOV.log; a folder with
// such a name counts too, and the pruning test relies on that.
std::vector<std::string> backupsIn(const std::string& folder) {
  std::vector<std::string> backups;
  for (const auto& name : namesIn(folder)) {
    if (isLogBackupName(name, "ZOV", "log")) backups.push_back(name);
  }
  return backups;
}

// Sets the size with ftruncate, creating the file with mode 0644 if it is absent; the added bytes
// read as zeros, so a size limit is reached without writing data. An ASSERT in this void helper
// ends only the helper, not the calling test.
void growTo(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Uses lstat, so a symbolic link is described itself rather than what it points to; on failure the
// error is recorded and a zeroed stat is still returned.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A file target in a private folder, under a name of its own; no console user, so no marker file of
// the machine changes its level.
class TargetTest : public ::testing::Test {
 protected:
  // The pid makes the name differ between test processes.
  std::string name() const { return "TGT-" + std::to_string(::getpid()); }
  // Builds and configures a target without registering it. configure already creates the file,
  // which the mode test stats straight away, while open() and its rotation check wait for
  // registerTarget. An empty folder means the fixture's temporary folder.
  std::unique_ptr<LogTargetDefault> makeTarget(int level = kLogInfo, const std::string& folder = "") {
    auto target = std::make_unique<LogTargetDefault>(name().c_str());
    target->setLevel(level);
    EXPECT_TRUE(target->configure("ZOV.log", folder.empty() ? dir_.path().c_str() : folder.c_str()));
    return target;
  }
  // Sends finished text at info level through the registry under this fixture's name, so it
  // reaches every target registered under that name.
  void line(const char* text, uint64_t timestampMs = 0) {
    LogTargetRegistry::getInstance().dispatchFormatted(name().c_str(), kLogInfo, "", "", "", "", "", "", text,
                                                       timestampMs);
  }
  std::string log() const { return dir_ / "ZOV.log"; }

  ScopedSettings settings_{"consoleUser=zov-no-such-account\n"};
  TempDir dir_{"zov-target"};
  LogTargetRegistry& registry_ = LogTargetRegistry::getInstance();
};

// A file the target creates gets 0666 set on its descriptor, so the umask does not narrow it; a
// file that already exists keeps its mode and its contents.
TEST_F(TargetTest, NewFileGetsMode0666AndExistingKeepsItsMode) {
  auto target = makeTarget();
  EXPECT_EQ(statOf(log()).st_mode & 07777, 0666u);
  const std::string kept = dir_ / "kept.log";
  writeFile(kept, "old\n", 0640);
  LogTargetDefault other("KEPT");
  ASSERT_TRUE(other.configure("kept.log", dir_.path().c_str()));
  EXPECT_EQ(statOf(kept).st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(kept), "old\n");
}

struct ConfigureCase {
  const char* name;
  const char* fileName;
  bool accepted;
};

class Configure : public TargetTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(Configure, RefusesNamesWithAFolderPart) {
  LogTargetDefault target("CFG");
  EXPECT_EQ(target.configure(GetParam().fileName, dir_.path().c_str()), GetParam().accepted);
  EXPECT_EQ(target.open(), GetParam().accepted) << "a refused configure disables the target";
  target.close();
}

// A name without an extension is accepted; anything with a slash, an absolute path or ".." is
// refused.
INSTANTIATE_TEST_SUITE_P(Names, Configure,
                         ::testing::Values(ConfigureCase{"PlainName", "ZOV.log", true},
                                           ConfigureCase{"FolderPart", "a/b.log", false},
                                           ConfigureCase{"TrailingSlash", "b.log/", false},
                                           ConfigureCase{"Absolute", "/etc/b.log", false},
                                           ConfigureCase{"DotDot", "..", false},
                                           ConfigureCase{"NoExtension", "ZOV", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty name keeps DLM.log, and configuring the new folder creates the file there at once.
TEST_F(TargetTest, EmptyNameKeepsTheCurrentNameInTheNewFolder) {
  LogTargetDefault target("KEEP");
  ASSERT_TRUE(target.configure("DLM.log", dir_.path().c_str()));
  const std::string other = dir_ / "other/";
  fs::create_directory(other);
  ASSERT_TRUE(target.configure("", other.c_str()));
  EXPECT_EQ(target.filePath(), dir_ / "other/DLM.log");
  EXPECT_EQ(target.fileName(), "DLM.log");
  EXPECT_TRUE(fs::exists(dir_ / "other/DLM.log"));
}

// configure fails instead of making a folder that does not exist.
TEST_F(TargetTest, MissingFolderIsNotCreated) {
  LogTargetDefault target("MISSING");
  EXPECT_FALSE(target.configure("ZOV.log", (dir_ / "absent").c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

// While closed, the target stays registered but drops "lost"; after open() the next line appends
// to the same file, which ends up holding "one" and "two" only.
TEST_F(TargetTest, ClosedTargetWritesNothingAndReopens) {
  auto target = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  line("one");
  ASSERT_TRUE(target->close());
  line("lost");
  ASSERT_TRUE(target->open());
  line("two");
  const auto lines = readLines(log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("two"), std::string::npos);
  registry_.unregisterTarget(target.get());
}

struct BoundaryCase {
  const char* name;
  int level;
  off_t size;
  bool rotates;
};

class RotationBoundary : public TargetTest, public ::testing::WithParamInterface<BoundaryCase> {};

// The check at open() sees the file as it is; at or above the level's limit it rotates.
TEST_P(RotationBoundary, RotatesAtTheLimitOfTheLevel) {
  // The file is grown before registering, so the check at open() already sees this size.
  growTo(log(), GetParam().size);
  auto target = makeTarget(GetParam().level);
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  // Rotation leaves exactly one dated copy and an empty log; below the limit nothing moves.
  EXPECT_EQ(backupsIn(dir_.path()).size(), GetParam().rotates ? 1u : 0u);
  EXPECT_EQ(statOf(log()).st_size, GetParam().rotates ? 0 : GetParam().size);
  registry_.unregisterTarget(target.get());
}

// The limits are 10 MiB (10485760 bytes) for info and warn, 20 MiB (20971520) for debug and 50 MiB
// (52428800) for trace; each pair sits one byte below the limit and exactly at it.
INSTANTIATE_TEST_SUITE_P(Limits, RotationBoundary,
                         ::testing::Values(BoundaryCase{"InfoJustBelow", kLogInfo, 10485759, false},
                                           BoundaryCase{"InfoAtLimit", kLogInfo, 10485760, true},
                                           BoundaryCase{"WarnUsesTenMiB", kLogWarn, 10485760, true},
                                           BoundaryCase{"DebugBelow", kLogDebug, 20971519, false},
                                           BoundaryCase{"DebugAtLimit", kLogDebug, 20971520, true},
                                           BoundaryCase{"TraceBelow", kLogTrace, 52428799, false},
                                           BoundaryCase{"TraceAtLimit", kLogTrace, 52428800, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetTest, BackupHoldsTheFormerBytesAndTheNextLineGoesToTheEmptiedLog) {
  std::string former;
  // Numbered text lines up to at least 10 MiB, so the info limit is met at open and the copy can
  // be compared byte for byte.
  for (int i = 0; former.size() < 10485760; ++i) former += "former line " + std::to_string(i) + "\n";
  writeFile(log(), former, 0640);
  auto target = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  const auto backups = backupsIn(dir_.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(readFile(dir_ / backups[0]) == former) << "backup differs from the former log";
  // The copy keeps the mode of the log it came from, 0640 here, not 0666.
  EXPECT_EQ(statOf(dir_ / backups[0]).st_mode & 0777, 0640u);
  line("after rotation");
  const auto lines = readLines(log());
  // Only the new line is present: the emptied log kept none of the former text.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("after rotation"), std::string::npos);
  registry_.unregisterTarget(target.get());
}

// The 900-second rule compares the time of the previous line with the last check, so the check runs
// only before the line that follows the first line 900 s or more after it. Lines carry their own
// time stamps here; the file is made oversized after open() so only the rule decides.
struct PauseCase {
  const char* name;
  std::vector<int> offsets;  // seconds after open() of each line
  int firstLineInNewLog;     // -1: no rotation
};

class RotationCheckInterval : public TargetTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(RotationCheckInterval, ChecksBeforeTheLineAfterThePause) {
  auto target = makeTarget();
  time_t opened = 0;
  // Registration is retried until open() starts and ends within one second, so `opened` is the
  // second the check was made in, and a line at opened+899 falls short of 900 s exactly.
  for (int attempt = 0; attempt < 5; ++attempt) {  // open() must not straddle a second boundary
    const time_t before = ::time(nullptr);
    ASSERT_TRUE(registry_.registerTarget(target.get()));
    if (::time(nullptr) == before) {
      opened = before;
      break;
    }
    registry_.unregisterTarget(target.get());
  }
  ASSERT_NE(opened, 0);
  // Growing only after open() means the check at open saw a small file, so any rotation from here
  // comes from the 900-second rule.
  growTo(log(), 10485760);
  const auto& offsets = GetParam().offsets;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const std::string text = "line" + std::to_string(i);
    // Each time stamp is whole seconds after `opened`, given in milliseconds.
    line(text.c_str(), static_cast<uint64_t>(opened + offsets[i]) * 1000);
  }
  const auto lines = readLines(log());
  if (GetParam().firstLineInNewLog < 0) {
    EXPECT_TRUE(backupsIn(dir_.path()).empty());
  } else {
    ASSERT_EQ(backupsIn(dir_.path()).size(), 1u);
    ASSERT_EQ(lines.size(), offsets.size() - static_cast<size_t>(GetParam().firstLineInNewLog));
    EXPECT_NE(lines[0].find("line" + std::to_string(GetParam().firstLineInNewLog)), std::string::npos);
  }
  registry_.unregisterTarget(target.get());
}

// Traces for the cases: with {900, 900}, before line0 no line has yet come 900 s after the check,
// so line0 lands in the oversized file. Before line1, the previous line is 900 s after the check,
// so the log rotates and line1 starts the new log. With {0, 5000, 5000}, line1 follows a line at 0
// s, so only line2 triggers the check.
INSTANTIATE_TEST_SUITE_P(Pauses, RotationCheckInterval,
                         ::testing::Values(PauseCase{"JustUnder", {899, 899, 899}, -1},
                                           PauseCase{"CheckWaitsForTheLineAfter", {900, 900}, 1},
                                           PauseCase{"LongPauseAfterAFirstLine", {0, 5000, 5000}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rotation prunes only this log's own dated copies: never its marker files, never other files that
// merely start with its stem, never a folder.
TEST_F(TargetTest, PruningAfterRotationRemovesOnlyOldCopies) {
  // A copy named for three days ago is expected to be pruned once the rotation at open runs.
  const time_t threeDaysAgo = ::time(nullptr) - 3 * 86400;
  const std::string old = fs::path(logBackupPath(log(), threeDaysAgo)).filename();
  // These names share the stem or the extension without matching the dated-copy pattern, plus one
  // unrelated log; all of them must survive.
  const std::vector<std::string> bystanders = {"ZOV.trace",     "ZOV.debug",          "ZOV.txt",
                                               "ZOVHelper.log", "ZOV 2020-01-01.log", "LBSX.log"};
  for (const auto& name : bystanders) writeFile(dir_ / name, "keep", 0644);
  // A folder that bears a dated-copy name must survive pruning, even though backupsIn lists it.
  fs::create_directory(dir_ / "ZOV 2020-01-01 00-00-00.log");
  writeFile(dir_ / old, "old copy", 0644);
  growTo(log(), 10485760);
  auto target = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  EXPECT_FALSE(fs::exists(dir_ / old));
  for (const auto& name : bystanders) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "ZOV 2020-01-01 00-00-00.log"));
  EXPECT_EQ(backupsIn(dir_.path()).size(), 2u);  // today's new copy and the folder of that name
  registry_.unregisterTarget(target.get());
}

struct KeepLogsCase {
  const char* name;
  std::string marker;
  bool oldCopySurvives;
};

class KeepLogsMarker : public TargetTest, public ::testing::WithParamInterface<KeepLogsCase> {};

TEST_P(KeepLogsMarker, StopsPruningButNotRotation) {
  const std::string old = fs::path(logBackupPath(log(), ::time(nullptr) - 3 * 86400)).filename();
  writeFile(dir_ / old, "old copy", 0644);
  // The marker file sits beside the log; only its content decides whether old copies are kept.
  writeFile(dir_ / "rvk.trace", GetParam().marker, 0644);
  growTo(log(), 10485760);
  auto target = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  EXPECT_EQ(statOf(log()).st_size, 0) << "rotation always runs";
  EXPECT_EQ(fs::exists(dir_ / old), GetParam().oldCopySurvives);
  registry_.unregisterTarget(target.get());
}

// Only the exact marker text, alone or followed by a NUL byte, stops pruning; a trailing newline,
// other text or an empty file leaves pruning on.
INSTANTIATE_TEST_SUITE_P(Markers, KeepLogsMarker,
                         ::testing::Values(KeepLogsCase{"ExactText", "txwadgkg", true},
                                           KeepLogsCase{"TextThenNul", std::string("txwadgkg\0zz", 11), true},
                                           KeepLogsCase{"TextThenNewline", "txwadgkg\n", false},
                                           KeepLogsCase{"OtherText", "keeplogs", false},
                                           KeepLogsCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What root must never do in a folder that someone else controls. ---

bool eventually(const std::function<bool()>& done) {
  // Polls `done` every millisecond for up to 30 s and returns false on timeout, so callers ASSERT
  // on the result instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The process keeps the file's lock between lines, but gives it back when it stops writing and as
// soon as another writer waits for it.
TEST_F(TargetTest, KeptLockGoesBackWhenIdleAndToAWaitingWriter) {
  auto target = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  // After this one line the target is idle, so its keeper is expected to give the lock back within
  // a tick.
  line("one line");
  InterProcessLock other;
  // A second lock object on the same path acts as another process's writer of this file.
  ASSERT_TRUE(other.create(log().c_str(), 11));
  ASSERT_TRUE(other.lock()) << "an idle writer kept the lock";
  ASSERT_TRUE(other.unlock());

  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Lines are written without pause, so the target never goes idle and only the 4 ms hold limit
  // can make it give the lock up.
  std::thread busy([&] {
    while (!stop) {
      line("busy line");
      ++written;
    }
  });
  ASSERT_TRUE(eventually([&] { return written > 100; }));
  // This succeeds only if the busy writer hands the lock over while it keeps logging.
  EXPECT_TRUE(other.lock()) << "a busy writer never gave the lock to a waiting one";
  // The count is taken while `other` holds the lock; the busy thread must add 100 more lines once
  // the lock is released, proving it resumed.
  const int whileHeld = written;
  EXPECT_TRUE(other.unlock());
  EXPECT_TRUE(eventually([&] { return written > whileHeld + 100; })) << "the busy writer did not go on";
  stop = true;
  busy.join();
  EXPECT_TRUE(other.release());
  EXPECT_TRUE(registry_.unregisterTarget(target.get()));
}

// A log whose lock another writer never gives back loses its lines after a bounded wait; meanwhile the
// other logs of the process write and register as usual.
TEST_F(TargetTest, StuckLogHoldsUpNoOtherLog) {
  // The stuck log and the free log live in different folders under different names, so each has
  // its own file lock.
  auto stuck = makeTarget();
  ASSERT_TRUE(registry_.registerTarget(stuck.get()));
  const std::string freeFolder = dir_ / "free";
  fs::create_directory(freeFolder);
  const std::string freeName = name() + "-free";
  LogTargetDefault free(freeName.c_str());
  ASSERT_TRUE(free.configure("ZOV.log", freeFolder.c_str()));
  ASSERT_TRUE(registry_.registerTarget(&free));

  InterProcessLock holder;
  ASSERT_TRUE(holder.create(log().c_str(), 11));
  // The lock is held and not given back until the end, so the stuck target's line can only time
  // out.
  ASSERT_TRUE(holder.lock());
  std::atomic<bool> stuckReturned{false};
  std::thread writer([&] {
    line("never written");
    stuckReturned = true;
  });
  // Waits until some thread sleeps on semaphore 1 of the holder's set, which means the writer
  // thread is blocked inside the stuck log's write.
  ASSERT_TRUE(eventually([&] { return ::semctl(holder.semId(), 1, GETNCNT) > 0; }));
  registry_.dispatchFormatted(freeName.c_str(), kLogInfo, "", "", "", "", "", "", "free line", 0);
  // This is read before join: if the stuck write had already returned, the free write could have
  // waited behind it without the test noticing.
  const bool freeWroteFirst = !stuckReturned;
  writer.join();
  EXPECT_TRUE(freeWroteFirst) << "the other log waited for the stuck one";
  const auto freeLines = readLines(freeFolder + "/ZOV.log");
  ASSERT_EQ(freeLines.size(), 1u);
  EXPECT_NE(freeLines[0].find("free line"), std::string::npos);
  // The line was dropped after the bounded wait; it was not written late once the lock came back.
  EXPECT_EQ(readFile(log()).find("never written"), std::string::npos);
  EXPECT_TRUE(holder.unlock());
  EXPECT_TRUE(holder.release());
  EXPECT_TRUE(registry_.unregisterTarget(&free));
  EXPECT_TRUE(registry_.unregisterTarget(stuck.get()));
}

// Runs only as root with the zovtest account. userFolder_ belongs to that user, who could plant
// links in it, and victim_ is a root file that must keep its content and its 0600 mode.
class RootTargetTest : public TargetTest {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
    user_ = zov::platform::lookupUser(std::string("zovtest"));
    ZOV_REQUIRE(user_, "needs the zovtest account (scripts/setup-test-env.sh)");
    userFolder_ = dir_ / "user";
    fs::create_directory(userFolder_);
    ASSERT_EQ(::chown(userFolder_.c_str(), user_->uid, user_->gid), 0);
    victim_ = dir_ / "victim";
    writeFile(victim_, "precious\n", 0600);
  }

  std::optional<zov::platform::UserAccount> user_;
  std::string userFolder_;
  std::string victim_;
};

// A link at the log's own name is refused, so both configure and open fail and the victim is
// untouched.
TEST_F(RootTargetTest, LogNamedByASymbolicLinkIsRefused) {
  ASSERT_EQ(::symlink(victim_.c_str(), (userFolder_ + "/ZOV.log").c_str()), 0);
  LogTargetDefault target("LINK");
  EXPECT_FALSE(target.configure("ZOV.log", userFolder_.c_str()));
  EXPECT_FALSE(target.open());
  EXPECT_EQ(readFile(victim_), "precious\n");
  EXPECT_EQ(statOf(victim_).st_mode & 07777, 0600u);
}

// Opening through a dangling link would create the file it names; the target must not do this.
TEST_F(RootTargetTest, DanglingLinkDoesNotCreateItsTarget) {
  const std::string absent = dir_ / "created-through-link";
  ASSERT_EQ(::symlink(absent.c_str(), (userFolder_ + "/ZOV.log").c_str()), 0);
  LogTargetDefault target("DANGLE");
  EXPECT_FALSE(target.configure("ZOV.log", userFolder_.c_str()));
  EXPECT_FALSE(fs::exists(absent));
}

// The user owns userFolder_, so a link inside it may have been planted by that user and is not
// followed.
TEST_F(RootTargetTest, FolderLinkPlantedByAUserIsRefused) {
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (userFolder_ + "/Logs").c_str()), 0);
  LogTargetDefault target("FLINK");
  EXPECT_FALSE(target.configure("ZOV.log", (userFolder_ + "/Logs").c_str()));
  EXPECT_FALSE(fs::exists(elsewhere + "/ZOV.log"));
}

// dir_ and the link in it belong to root, so the folder path is followed and the log is created
// where the link points.
TEST_F(RootTargetTest, FolderLinkMadeByRootIsFollowed) {
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ / "rootlink").c_str()), 0);
  LogTargetDefault target("RLINK");
  EXPECT_TRUE(target.configure("ZOV.log", (dir_ / "rootlink").c_str()));
  EXPECT_TRUE(fs::exists(elsewhere + "/ZOV.log"));
}

// Opening a FIFO for writing can block with no reader present; configure must return false instead
// of hanging.
TEST_F(RootTargetTest, FifoInPlaceOfTheLogDoesNotHang) {
  ASSERT_EQ(::mkfifo((userFolder_ + "/ZOV.log").c_str(), 0666), 0);
  LogTargetDefault target("FIFO");
  EXPECT_FALSE(target.configure("ZOV.log", userFolder_.c_str()));
}

// When root creates the log in the user's folder, the file is given to that user with mode 0666;
// the same call in root's folder leaves the file owned by root.
TEST_F(RootTargetTest, FileMadeInTheUsersFolderIsTheUsers) {
  auto target = makeTarget(kLogInfo, userFolder_);
  const struct stat st = statOf(userFolder_ + "/ZOV.log");
  EXPECT_EQ(st.st_uid, user_->uid);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  auto rootOwned = makeTarget(kLogInfo);
  EXPECT_EQ(statOf(log()).st_uid, 0u);
}

// Links to the victim sit at the copy names for five consecutive seconds, so whichever second
// rotation stamps its copy with, that name is already a link.
TEST_F(RootTargetTest, RotationDoesNotWriteThroughALinkPlantedAtTheCopysName) {
  const std::string userLog = userFolder_ + "/ZOV.log";
  growTo(userLog, 10485760);
  ASSERT_EQ(::chown(userLog.c_str(), user_->uid, user_->gid), 0);
  const time_t now = ::time(nullptr);
  for (time_t t = now; t < now + 5; ++t) {
    ASSERT_EQ(::symlink(victim_.c_str(), logBackupPath(userLog, t).c_str()), 0);
  }
  auto target = makeTarget(kLogInfo, userFolder_);
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  EXPECT_EQ(readFile(victim_), "precious\n");
  EXPECT_EQ(statOf(userLog).st_size, 10485760) << "a failed copy leaves the log as it was";
  registry_.unregisterTarget(target.get());
}

// The dated copy of a user-owned log is given to that user, like the log itself.
TEST_F(RootTargetTest, CopyOfAUsersLogIsTheUsers) {
  const std::string userLog = userFolder_ + "/ZOV.log";
  growTo(userLog, 10485760);
  ASSERT_EQ(::chown(userLog.c_str(), user_->uid, user_->gid), 0);
  auto target = makeTarget(kLogInfo, userFolder_);
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  const auto backups = backupsIn(userFolder_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(statOf(userFolder_ + "/" + backups[0]).st_uid, user_->uid);
  registry_.unregisterTarget(target.get());
}

}  // namespace
}  // namespace qubo
