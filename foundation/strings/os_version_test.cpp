#include "foundation/strings/os_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qubo {
namespace {

// The kernel's own account of its release, read through procfs rather than uname.
std::string procRelease() {
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(OsVersionTest, MatchesTheKernelRelease) {
  int32_t version[3] = {-1, -1, -1};
  ASSERT_TRUE(getOSVersion(version));
  const std::string release = procRelease();
  ASSERT_FALSE(release.empty());
  // "6.1.0-28-amd64" gives 6, 1, 0; a release without a third number ("6.18-rc1") gives 0 for it.
  const std::string majorMinor = std::to_string(version[0]) + "." + std::to_string(version[1]);
  ASSERT_EQ(release.rfind(majorMinor, 0), 0u) << release;
  if (release.size() > majorMinor.size() && release[majorMinor.size()] == '.') {
    EXPECT_EQ(release.rfind(majorMinor + "." + std::to_string(version[2]), 0), 0u) << release;
  } else {
    EXPECT_EQ(version[2], 0) << release;
  }
}

TEST(OsVersionTest, BitnessOfThisMachineIs64) {
  int bits = 0;
  ASSERT_TRUE(getOSBitness(bits));
  EXPECT_EQ(bits, 64);
}

}  // namespace
}  // namespace qubo
