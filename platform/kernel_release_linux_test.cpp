/*
 * Table-driven tests of parseKernelRelease with named rows, plus a check that the running kernel's
 * own release parses.
 */
#include "platform/kernel_release_linux.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zov::platform {
namespace {

// `expected` is nullopt for texts that must be refused.
struct ReleaseCase {
  const char* name;
  const char* release;
  std::optional<std::array<int32_t, 3>> expected;
};

// Named by its row, so test names stay readable.
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class KernelReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelReleaseTest, ReadsLeadingNumbers) {
  // Comparing the optionals checks both refusal and the three numbers in one assertion.
  EXPECT_EQ(parseKernelRelease(GetParam().release), GetParam().expected);
}

using Three = std::array<int32_t, 3>;

// FourNumbers shows a fourth number being ignored. LettersAfterMinor ("6.8rc2") stops at 'r',
// leaving 0. TooLarge exceeds 2147483647, the int32_t maximum, and MinorTooLarge shows the same
// limit in a later position.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelReleaseTest,
    ::testing::Values(ReleaseCase{"Debian", "6.1.0-28-amd64", Three{6, 1, 0}},
                      ReleaseCase{"LongStable", "5.15.167", Three{5, 15, 167}},
                      ReleaseCase{"FourNumbers", "5.15.167.4-microsoft-standard-WSL2", Three{5, 15, 167}},
                      ReleaseCase{"TwoNumbers", "6.18", Three{6, 18, 0}},
                      ReleaseCase{"TwoNumbersWithSuffix", "6.18-rc1", Three{6, 18, 0}},
                      ReleaseCase{"LettersAfterMinor", "6.8rc2", Three{6, 8, 0}},
                      ReleaseCase{"TrailingDot", "6.", Three{6, 0, 0}},
                      ReleaseCase{"OnlyMajor", "7", Three{7, 0, 0}},
                      ReleaseCase{"NoNumber", "linux-6.1", std::nullopt},
                      ReleaseCase{"Empty", "", std::nullopt}, ReleaseCase{"Negative", "-6.1", std::nullopt},
                      ReleaseCase{"TooLarge", "99999999999.1", std::nullopt},
                      ReleaseCase{"MinorTooLarge", "6.99999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The outcome depends on the host's uname release.
TEST(KernelReleaseTest, RunningKernelParses) { EXPECT_TRUE(runningKernelVersion().has_value()); }

}  // namespace
}  // namespace zov::platform
