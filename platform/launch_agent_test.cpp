/*
 * Tests the systemctl argument vector with and without a named user. Also tests launchAgentsFolder
 * under several rootPrefix settings, applied through ScopedSettings for each row.
 */
#include "platform/launch_agent.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zov::platform {
namespace {

using zov::testing::ScopedSettings;

TEST(LaunchAgentCommand, UserRunsItsOwnManagerRootNamesTheUser) {
  // Vectors compare element by element, so the order of the options is checked too.
  EXPECT_EQ(launchAgentCommand("a.service", ""),
            (std::vector<std::string>{"/usr/bin/systemctl", "--user", "enable", "--now", "a.service"}));
  EXPECT_EQ(launchAgentCommand("a.service", "zovtest"),
            (std::vector<std::string>{"/usr/bin/systemctl", "--user", "--machine=zovtest@.host", "enable",
                                      "--now", "a.service"}));
}

struct FolderCase {
  const char* name;
  const char* settings;
  std::optional<std::string> expected;
};

// Prints the row's name instead of its fields, keeping test output readable.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class LaunchAgentsFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LaunchAgentsFolderTest, LiesBelowTheRootPrefix) {
  ScopedSettings settings(GetParam().settings);
  EXPECT_EQ(launchAgentsFolder(), GetParam().expected);
}

// The Prefix row has a trailing slash that must not double up. RelativePrefixRefused and
// DotDotRefused check both refusals.
INSTANTIATE_TEST_SUITE_P(
    Folders, LaunchAgentsFolderTest,
    ::testing::Values(FolderCase{"NoPrefix", "", "/usr/lib/systemd/user"},
                      FolderCase{"Prefix", "rootPrefix = /tmp/scratch/\n",
                                 "/tmp/scratch/usr/lib/systemd/user"},
                      FolderCase{"RelativePrefixRefused", "rootPrefix = tmp/scratch\n", std::nullopt},
                      FolderCase{"DotDotRefused", "rootPrefix = /tmp/../etc\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::platform
