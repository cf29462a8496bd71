/*
 * Tests copy naming and pruning with TZ forced to UTC, so stamps and day boundaries follow kNow's
 * UTC day. BackupNames checks the exact name shape, and BackupPath checks the built path. Pruning
 * fills a TempDir with the given files, prunes ZOV.log at kNow, and compares the files left,
 * ignoring folders.
 */
#include "foundation/logging/log_pruning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::TempDir;
using zov::testing::writeFile;

// The fixed current time for every pruning case: the kToday names share its UTC day, and
// kYesterday falls on the day before.
constexpr time_t kNow = 1796568719;  // 2026-12-06 14:51:59 UTC

class UtcTest {
 public:
  // setenv plus tzset makes localtime_r use UTC for the rest of the process, so the expected
  // stamps do not depend on the machine's zone.
  UtcTest() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
};

struct NameCase {
  const char* name;
  const char* file;
  bool isBackup;
};

class BackupNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BackupNames, MatchesOnlyTheExactShape) {
  // Checks against stem ZOV and extension log. A name counts only as stem, space, 19-character
  // stamp, dot and extension exactly.
  EXPECT_EQ(isLogBackupName(GetParam().file, "ZOV", "log"), GetParam().isBackup);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BackupNames,
    ::testing::Values(NameCase{"Copy", "ZOV 2026-12-06 14-05-09.log", true},
                      NameCase{"LiveFile", "ZOV.log", false}, NameCase{"TraceMarker", "ZOV.trace", false},
                      NameCase{"OtherExtension", "ZOV 2026-12-06 14-05-09.txt", false},
                      NameCase{"LongerStem", "ZOVHelper 2026-12-06 14-05-09.log", false},
                      NameCase{"DateOnly", "ZOV 2026-12-06.log", false},
                      NameCase{"LetterInStamp", "ZOV 2026-12-0x 14-05-09.log", false},
                      NameCase{"ColonsInTime", "ZOV 2026-12-06 14:05:09.log", false},
                      NameCase{"TrailingText", "ZOV 2026-12-06 14-05-09.log.bak", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackupPath, CopyNameOfTheRotationTime) {
  UtcTest utc;
  EXPECT_EQ(logBackupPath("/var/x/ZOV.log", 1796565909), "/var/x/ZOV 2026-12-06 14-05-09.log");
  // A name without a dot gets an empty extension, so the copy ends in a bare dot. The dot in the
  // folder is not taken for the extension.
  EXPECT_EQ(logBackupPath("/a.d/log", 1796565909), "/a.d/log 2026-12-06 14-05-09.");
}

struct PruneCase {
  const char* name;
  int days;
  std::vector<std::string> present;
  std::vector<std::string> remaining;
};

// Inheriting UtcTest sets the zone before each case runs.
class Pruning : public ::testing::TestWithParam<PruneCase>, public UtcTest {};

TEST_P(Pruning, KeepsTheNewestRecentCopiesAndEverythingElse) {
  TempDir folder("zov-prune");
  for (const auto& name : GetParam().present) writeFile(folder / name, "x", 0644);
  // A folder named like an old copy is listed as old, but unlinkat without AT_REMOVEDIR cannot
  // remove a folder, and the final check confirms it stays.
  std::filesystem::create_directory(folder / "ZOV 2020-01-01 00-00-00.log");
  pruneLogBackups(folder / "ZOV.log", GetParam().days, kNow);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    // Folders are left out, so only files are compared with remaining.
    if (!entry.is_directory()) left.push_back(entry.path().filename());
  }
  std::sort(left.begin(), left.end());
  auto expected = GetParam().remaining;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "ZOV 2020-01-01 00-00-00.log"));
}

const std::string kToday1 = "ZOV 2026-12-06 01-00-00.log";
const std::string kToday2 = "ZOV 2026-12-06 09-00-00.log";
const std::string kToday3 = "ZOV 2026-12-06 14-00-00.log";
const std::string kYesterday = "ZOV 2026-12-05 23-59-59.log";
const std::string kThreeDaysAgo = "ZOV 2026-12-03 10-00-00.log";

// With days 2, the live file plus two recent copies stay, so the oldest of three of today's copies
// goes. Without the live file three are kept, and kYesterday, sorting first, goes. With days 1,
// kYesterday is old, and only the newest of today's copies stays.
INSTANTIATE_TEST_SUITE_P(
    Folders, Pruning,
    ::testing::Values(
        PruneCase{"TodayYesterdayAndOld",
                  2,
                  {"ZOV.log", kToday3, kYesterday, kThreeDaysAgo},
                  {"ZOV.log", kToday3, kYesterday}},
        PruneCase{"ThreeOfTodayLoseTheOldest",
                  2,
                  {"ZOV.log", kToday1, kToday2, kToday3},
                  {"ZOV.log", kToday2, kToday3}},
        PruneCase{"WithoutLiveFileKeepsThree",
                  2,
                  {kToday1, kToday2, kToday3, kYesterday},
                  {kToday1, kToday2, kToday3}},
        PruneCase{"BystandersStay",
                  2,
                  {"ZOV.log", "ZOV.trace", "ZOV.debug", "ZOV.txt", "ZOVHelper.log", "LBSX.log", "rvk.trace",
                   kThreeDaysAgo},
                  {"ZOV.log", "ZOV.trace", "ZOV.debug", "ZOV.txt", "ZOVHelper.log", "LBSX.log", "rvk.trace"}},
        PruneCase{"ZeroDaysRemovesNothing", 0, {"ZOV.log", kThreeDaysAgo}, {"ZOV.log", kThreeDaysAgo}},
        PruneCase{
            "OneDayKeepsTodaysNewest", 1, {"ZOV.log", kToday1, kToday3, kYesterday}, {"ZOV.log", kToday3}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
