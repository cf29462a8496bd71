/*
 * Checks openBeneath and openBeneathByWalk against one table of paths, and linkTargetStaysBeneath
 * against a table of link targets. Each test builds a fresh tree in a temporary folder, with files
 * and symbolic links inside and outside a "root" folder. It opens the root as an O_PATH descriptor
 * and compares the call's answer with the expected one.
 */
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace zov::platform {
namespace {

using zov::testing::TempDir;
using zov::testing::writeFile;

using OpenFunction = int (*)(int, const char*, int, mode_t);

// One path opened beneath the root: `flags` go to the open call unchanged, and `opens` says
// whether a descriptor must come back.
struct BeneathCase {
  const char* name;
  const char* path;
  int flags;
  bool opens;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const BeneathCase& c, std::ostream* os) { *os << c.name; }

// Both the openat2 form and the component walk that replaces it on old kernels keep to one rule.
class OpenBeneath : public ::testing::TestWithParam<std::tuple<BeneathCase, bool>> {};

TEST_P(OpenBeneath, StaysInsideTheFolderAndFollowsNoLink) {
  const auto& [c, walk] = GetParam();
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  writeFile(root + "/sub/file", "inside");
  writeFile(dir / "outside", "outside");
  // Three links: sub/link-in to a sibling, link-out to an absolute path outside the root, and
  // dirlink to the folder sub. Any path that crosses any of them must be refused, even one that
  // stays inside.
  ASSERT_EQ(symlink("file", (root + "/sub/link-in").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (root + "/link-out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (root + "/dirlink").c_str()), 0);
  UniqueFd rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(rootFd);

  // The bool calls the walk directly; otherwise openBeneath runs, which itself falls back to the
  // walk only when the kernel lacks openat2.
  OpenFunction open = walk ? &openBeneathByWalk : &openBeneath;
  // The mode matters only for the cases with O_CREAT.
  UniqueFd fd(open(rootFd.get(), c.path, c.flags, 0600));
  EXPECT_EQ(static_cast<bool>(fd), c.opens) << (fd ? "opened" : std::strerror(errno));
  if (!c.opens) {
    // ENOTDIR is accepted too, since a link met in the middle is opened with O_DIRECTORY |
    // O_NOFOLLOW and may fail that way.
    EXPECT_TRUE(errno == EXDEV || errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
  }
}

// Twelve paths times two functions give 24 tests. LinkAsPath checks that O_PATH, which with
// O_NOFOLLOW could open the link itself, is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenBeneath,
    ::testing::Combine(::testing::Values(BeneathCase{"File", "sub/file", O_RDONLY, true},
                                         BeneathCase{"Folder", "sub", O_PATH | O_DIRECTORY, true},
                                         BeneathCase{"Itself", ".", O_PATH | O_DIRECTORY, true},
                                         BeneathCase{"NewFile", "sub/new", O_WRONLY | O_CREAT | O_EXCL, true},
                                         BeneathCase{"DotDot", "../outside", O_RDONLY, false},
                                         BeneathCase{"DotDotInside", "sub/../../outside", O_RDONLY, false},
                                         BeneathCase{"Absolute", "/etc/hostname", O_RDONLY, false},
                                         BeneathCase{"LinkLeavingAtTheEnd", "link-out", O_RDONLY, false},
                                         BeneathCase{"LinkInsideAtTheEnd", "sub/link-in", O_RDONLY, false},
                                         BeneathCase{"LinkAsPath", "sub/link-in", O_PATH, false},
                                         BeneathCase{"CreateThroughLink", "link-out", O_WRONLY | O_CREAT,
                                                     false},
                                         BeneathCase{"LinkInTheMiddle", "dirlink/file", O_RDONLY, false}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BeneathCase, bool>>& info) {
      // Test names join the case and the function, e.g. DotDotWalk or DotDotOpenat2.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Walk" : "Openat2");
    });

// One link to judge: `folder` and `target` go to linkTargetStaysBeneath, and `beneath` is the
// expected answer.
struct LinkCase {
  const char* name;
  const char* folder;  // where the link lies, from the root
  const char* target;
  bool givePath;  // hand over the root's own path, so absolute targets below it count
  bool beneath;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTarget : public ::testing::TestWithParam<LinkCase> {};

// The tree: sub/file, top -> ".", abs -> <root>/sub (absolute), loop -> loop, out -> "../x".
TEST_P(LinkTarget, FollowedThroughTheTreeItStaysBeneathOrNot) {
  const LinkCase& c = GetParam();
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  writeFile(root + "/sub/file", "inside");
  ASSERT_EQ(symlink(".", (root + "/top").c_str()), 0);
  ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/abs").c_str()), 0);
  ASSERT_EQ(symlink("loop", (root + "/loop").c_str()), 0);
  ASSERT_EQ(symlink("../x", (root + "/out").c_str()), 0);
  UniqueFd rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(rootFd);
  std::string target = c.target;
  // The root's real path is known only at run time, so a leading @ROOT@ is replaced by it:
  // @ROOT@/sub/file becomes <tmp>/root/sub/file.
  if (target.rfind("@ROOT@", 0) == 0) target.replace(0, 6, root);
  // An empty rootPath makes every absolute target lead out, which the cases without givePath rely
  // on.
  EXPECT_EQ(linkTargetStaysBeneath(rootFd.get(), c.folder, target, c.givePath ? root : ""), c.beneath);
}

// top/.. leaves because top resolves to the root itself, though as text it would stay inside. In
// abs/../sub/file, abs turns into /sub walked from the root, and ".." lands back at the root. In
// later/../../x, "later" does not exist, so the rest is judged as text and the second ".." climbs
// out.
INSTANTIATE_TEST_SUITE_P(
    Targets, LinkTarget,
    ::testing::Values(LinkCase{"Sibling", "", "sub/file", false, true},
                      LinkCase{"UpFromAFolder", "sub", "../sub/file", false, true},
                      LinkCase{"UpOutOfTheRoot", "", "../x", false, false},
                      LinkCase{"UpOutOfTheRootFromAFolder", "sub", "../../x", false, false},
                      LinkCase{"ThroughALinkToTheTopAndUp", "", "top/..", false, false},
                      LinkCase{"ThroughALinkToTheTopAndDown", "sub", "../top/top/sub/file", false, true},
                      LinkCase{"ThroughALinkThatLeaves", "", "out", false, false},
                      LinkCase{"NotYetThereAndInside", "", "later/deeper/../file", false, true},
                      LinkCase{"NotYetThereAndOut", "", "later/../../x", false, false},
                      LinkCase{"Loop", "", "loop", false, true},
                      LinkCase{"Absolute", "", "/etc", false, false},
                      LinkCase{"AbsoluteBelowTheRoot", "", "@ROOT@/sub/file", true, true},
                      LinkCase{"ThroughAnAbsoluteLinkBelowTheRoot", "", "abs/../sub/file", true, true},
                      LinkCase{"ThroughAnAbsoluteLinkWithoutTheRootsPath", "", "abs/file", false, false},
                      LinkCase{"Empty", "", "", false, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::platform
