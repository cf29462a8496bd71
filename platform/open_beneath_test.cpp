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

struct BeneathCase {
  const char* name;
  const char* path;
  int flags;
  bool opens;
};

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
  ASSERT_EQ(symlink("file", (root + "/sub/link-in").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (root + "/link-out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (root + "/dirlink").c_str()), 0);
  UniqueFd rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(rootFd);

  OpenFunction open = walk ? &openBeneathByWalk : &openBeneath;
  UniqueFd fd(open(rootFd.get(), c.path, c.flags, 0600));
  EXPECT_EQ(static_cast<bool>(fd), c.opens) << (fd ? "opened" : std::strerror(errno));
  if (!c.opens) {
    EXPECT_TRUE(errno == EXDEV || errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
  }
}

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
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Walk" : "Openat2");
    });

}  // namespace
}  // namespace zov::platform
