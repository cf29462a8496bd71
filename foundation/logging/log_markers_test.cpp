/*
 * Tests levelWithMarkers and keepLogsMarkerSet against real files in a TempDir. Each MarkerCase
 * names the regular files and folders to create before asking for the level of ZOV.log, whose own
 * markers are ZOV.trace and ZOV.debug. Separate tests cover symbolic links, a missing folder and a
 * name without an extension. The KeepLogs table writes rvk.trace with given contents, and a last
 * test checks a missing, linked or FIFO marker.
 */
#include "foundation/logging/log_markers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/log_level.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::TempDir;
using zov::testing::writeFile;

// One row of the level table: given is the level passed in, expected is what levelWithMarkers must
// return, and name becomes the test's suffix through the name generator.
struct MarkerCase {
  const char* name;
  std::vector<std::string> files;    // regular files in the Logs folder
  std::vector<std::string> folders;  // folders in the Logs folder
  int given;
  int expected;
};

class MarkerLevels : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerLevels, FirstApplyingRuleWins) {
  TempDir logs("zov-markers");
  // Marker files are created empty, because only their type and name are checked.
  for (const auto& file : GetParam().files) writeFile(logs / file, "", 0644);
  for (const auto& folder : GetParam().folders) std::filesystem::create_directory(logs / folder);
  EXPECT_EQ(levelWithMarkers(logs.path(), "ZOV.log", GetParam().given), GetParam().expected);
}

// Among the order checks, ZOV.debug with rvk.trace yields kLogDebug, because the own marker ends
// the search before rvk.trace is consulted. Folders named like markers count for nothing, because
// they fail S_ISREG.
INSTANTIATE_TEST_SUITE_P(
    Rules, MarkerLevels,
    ::testing::Values(
        MarkerCase{"NoMarkers", {}, {}, kLogInfo, kLogInfo},
        MarkerCase{"OwnTrace", {"ZOV.trace"}, {}, kLogInfo, kLogTrace},
        MarkerCase{"OwnTraceRaisesNothing", {"ZOV.trace"}, {}, kLogTrace, kLogTrace},
        MarkerCase{"OwnDebugLowersFromAbove", {"ZOV.debug"}, {}, kLogError, kLogDebug},
        MarkerCase{"OwnDebugKeepsLowerLevel", {"ZOV.debug"}, {}, kLogTrace, kLogTrace},
        MarkerCase{"OwnDebugStopsTheSearch", {"ZOV.debug", "rvk.trace"}, {}, kLogInfo, kLogDebug},
        MarkerCase{"OwnTraceBeforeOwnDebug", {"ZOV.debug", "ZOV.trace"}, {}, kLogInfo, kLogTrace},
        MarkerCase{"RvkTrace", {"rvk.trace"}, {}, kLogFatal, kLogTrace},
        MarkerCase{"RvkTraceBeforeRvkDebug", {"rvk.trace", "rvk.debug"}, {}, kLogInfo, kLogTrace},
        MarkerCase{"RvkDebug", {"rvk.debug"}, {}, kLogWarn, kLogDebug},
        MarkerCase{"RvkDebugKeepsLowerLevel", {"rvk.debug"}, {}, kLogTrace, kLogTrace},
        MarkerCase{"OtherLogsMarkerIgnored", {"DLM.trace", "QUBO.trace"}, {}, kLogInfo, kLogInfo},
        MarkerCase{"FolderIsNoMarker", {}, {"ZOV.trace", "rvk.trace"}, kLogInfo, kLogInfo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkerLevelsLinks, SymbolicLinkIsNoMarker) {
  TempDir logs("zov-markers");
  writeFile(logs / "elsewhere", "", 0644);
  // The link points at a regular file, yet levelWithMarkers stats the link itself, so ZOV.trace is
  // no marker and kLogInfo is kept.
  ASSERT_EQ(::symlink((logs / "elsewhere").c_str(), (logs / "ZOV.trace").c_str()), 0);
  EXPECT_EQ(levelWithMarkers(logs.path(), "ZOV.log", kLogInfo), kLogInfo);
}

TEST(MarkerLevelsFolders, MissingFolderAppliesNothing) {
  TempDir logs("zov-markers");
  // The folder does not exist, so opening it fails and the given level comes back unchanged.
  EXPECT_EQ(levelWithMarkers(logs / "absent", "ZOV.log", kLogInfo), kLogInfo);
}

TEST(MarkerLevelsNames, NameWithoutExtensionGetsOne) {
  TempDir logs("zov-markers");
  writeFile(logs / "Pelvo.trace", "", 0644);
  // Pelvo has no dot, so withExtension appends the extension, and the own trace marker is
  // Pelvo.trace.
  EXPECT_EQ(levelWithMarkers(logs.path(), "Pelvo", kLogInfo), kLogTrace);
}

// content is written as rvk.trace; keeps is the result keepLogsMarkerSet must give.
struct KeepCase {
  const char* name;
  std::string content;
  bool keeps;
};

class KeepLogs : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepLogs, OnlyTheExactTextCounts) {
  TempDir folder("zov-keep");
  writeFile(folder / "rvk.trace", GetParam().content, 0644);
  EXPECT_EQ(keepLogsMarkerSet(folder.path()), GetParam().keeps);
}

// Only the first nine bytes are read and compared up to a NUL. A NUL after the text matches even
// with bytes after it, while a newline or a letter in the ninth byte, a shorter text or an empty
// file does not.
INSTANTIATE_TEST_SUITE_P(Contents, KeepLogs,
                         ::testing::Values(KeepCase{"Exact", "txwadgkg", true},
                                           KeepCase{"NulAfterText", std::string("txwadgkg\0", 9), true},
                                           KeepCase{"NulThenMore", std::string("txwadgkg\0more", 13), true},
                                           KeepCase{"Newline", "txwadgkg\n", false},
                                           KeepCase{"Longer", "txwadgkgx", false},
                                           KeepCase{"Shorter", "txwadgk", false},
                                           KeepCase{"SystemOverviewWord", "keeplogs", false},
                                           KeepCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeepLogsFiles, MissingLinkedOrFifoMarkerKeepsNothingAndNeverBlocks) {
  TempDir folder("zov-keep");
  // An empty folder has no rvk.trace, so the open fails and nothing is kept.
  EXPECT_FALSE(keepLogsMarkerSet(folder.path()));
  writeFile(folder / "real", "txwadgkg", 0644);
  // O_NOFOLLOW makes the open of the link fail, so even a link to a file holding the right text
  // sets nothing.
  ASSERT_EQ(::symlink((folder / "real").c_str(), (folder / "rvk.trace").c_str()), 0);
  EXPECT_FALSE(keepLogsMarkerSet(folder.path()));
  TempDir fifoFolder("zov-keep");
  // This FIFO has no writer. The O_NONBLOCK read-only open returns at once and fstat rejects it as
  // not regular, so the call neither blocks nor matches.
  ASSERT_EQ(::mkfifo((fifoFolder / "rvk.trace").c_str(), 0644), 0);
  EXPECT_FALSE(keepLogsMarkerSet(fifoFolder.path()));
}

}  // namespace
}  // namespace qubo
