/*
 * Tests SystemCheck by feeding it requirement XML as text (isPath false) and, where a comparison
 * is needed, a fixed OS version source in place of the running kernel. requirementXml and
 * clientGroup build the markup, and table rows run through gtest parameterized suites named after
 * each row. The last tests also cover the free helpers for case-sensitivity probing and the
 * console user's home. RunningKernelGivesItsVersionStrings, the probe tests and the /root test use
 * the real host.
 */
#include "bootstrapper/system_check.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

// The manager group comes before the client group inside checks. Passing "" for either leaves that
// group out, which is how the missing-group cases are built.
std::string requirementXml(const std::string& client, const std::string& manager) {
  return "<SystemCheck><checks>" + manager + client + "</checks></SystemCheck>";
}

std::string clientGroup(const std::string& major, const std::string& minor, const std::string& servicePack) {
  return "<os_version_nxdc><majornxdc>" + major + "</majornxdc><minornxdc>" + minor +
         "</minornxdc><service_pack_nxdc>" + servicePack + "</service_pack_nxdc></os_version_nxdc>";
}

// The lambda captures the three numbers by value, so the source stays valid after this call
// returns, and it always reports success.
SystemCheck::OsVersionSource fixedVersion(int32_t major, int32_t minor, int32_t bugFix) {
  return [=](int32_t(&version)[3]) {
    version[0] = major;
    version[1] = minor;
    version[2] = bugFix;
    return true;
  };
}

// One row: the client group markup, whether checkNxdcRequirements should succeed, and what the two
// getters should return afterwards on a fresh object.
struct RequirementCase {
  const char* name;
  std::string clientGroup;
  bool readable;
  const char* requiredText;
  int64_t requiredNumber;
};

// The capped row traces as 5 x 10000 + 15 x 100 + min(167, 99) = 51599, while the text keeps
// "5.15.167". Failing rows expect "" and 0 because nothing was ever read on the fresh object.
const RequirementCase kRequirementCases[] = {
    {"PlainNumbers", clientGroup("4", "19", "0"), true, "4.19.0", 41900},
    {"LeadingZeroAsAtolReadsIt", clientGroup("07", "08", "009"), true, "7.8.9", 70809},
    {"TrailingBlanksIgnored", clientGroup("5 ", "1  ", "2\t"), true, "5.1.2", 50102},
    {"NonNumericIsZero", clientGroup("five", "x1", "-"), true, "0.0.0", 0},
    {"PartsAboveNinetyNineAreCappedInTheNumberOnly", clientGroup("5", "15", "167"), true, "5.15.167", 51599},
    {"MissingServicePackFailsTheGroup",
     "<os_version_nxdc><majornxdc>4</majornxdc><minornxdc>19</minornxdc></os_version_nxdc>", false, "", 0},
    {"MissingGroupFails", "", false, "", 0},
};

class RequirementTableTest : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(RequirementTableTest, ReadsTheClientRequirement) {
  const RequirementCase& c = GetParam();
  SystemCheck check;
  // Only the client group is present, so any success must come from the client keys alone.
  EXPECT_EQ(check.checkNxdcRequirements(requirementXml(c.clientGroup, ""), false), c.readable);
  EXPECT_EQ(check.getRequiredVersionText(), c.requiredText);
  EXPECT_EQ(check.getRequiredVersion(), c.requiredNumber);
}

// The name lambda turns each row's name into the test suffix; gtest accepts only alphanumerics and
// underscores there, which is why the names have no spaces.
INSTANTIATE_TEST_SUITE_P(Groups, RequirementTableTest, ::testing::ValuesIn(kRequirementCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ComparisonCase {
  const char* name;
  int32_t major, minor, bugFix;
  std::string requirement;  // a client group
  bool met;
};

// The running version 5.15.167 caps to 51599. Against 5.16.0 (51600) it falls short, and against
// 5.15.120, which also caps to 51599, it is equal and passes. Likewise 4.18.99 gives 41899, one
// below 41900.
const ComparisonCase kComparisonCases[] = {
    {"EqualVersionPasses", 4, 19, 0, clientGroup("4", "19", "0"), true},
    {"OneBugFixBelowFails", 4, 18, 99, clientGroup("4", "19", "0"), false},
    {"HigherMajorPasses", 6, 1, 0, clientGroup("4", "19", "0"), true},
    {"LongBugFixStaysBelowNextMinor", 5, 15, 167, clientGroup("5", "16", "0"), false},
    {"LongBugFixReachesCappedRequirement", 5, 15, 167, clientGroup("5", "15", "120"), true},
};

class OsComparisonTableTest : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(OsComparisonTableTest, ComparesTheRunningVersionWithTheRequirement) {
  const ComparisonCase& c = GetParam();
  SystemCheck check;
  check.setOsVersionSource(fixedVersion(c.major, c.minor, c.bugFix));
  // ASSERT stops the test if the read fails, so getOSVersion is never compared against a
  // requirement that was not set.
  ASSERT_TRUE(check.checkNxdcRequirements(requirementXml(c.requirement, ""), false));
  EXPECT_EQ(check.getOSVersion(), c.met);
}

INSTANTIATE_TEST_SUITE_P(Versions, OsComparisonTableTest, ::testing::ValuesIn(kComparisonCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SupportCase {
  const char* name;
  int32_t major, minor;
  bool supported;
};

// Only major and minor vary, and the bug fix is 0. With 3.99 the number is 30000 + 9900 = 39900,
// below 4.19's 41900, so a large minor cannot make up for an older major.
const SupportCase kSupportCases[] = {
    {"OldestSupportedKernel", 4, 19, true},     {"JustBelow", 4, 18, false},
    {"AnyMinorOfANewerMajor", 5, 0, true},      {"DebianTwelve", 6, 1, true},
    {"OlderMajorWithLargeMinor", 3, 99, false},
};

class ClientSupportTableTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(ClientSupportTableTest, DecidesWhetherTheClientRuns) {
  const SupportCase& c = GetParam();
  SystemCheck check;
  check.setOsVersionSource(fixedVersion(c.major, c.minor, 0));
  EXPECT_EQ(check.isNxdcSupported(), c.supported);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ClientSupportTableTest, ::testing::ValuesIn(kSupportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemCheckTest, ManagerGroupIsReadFromItsOwnKeys) {
  SystemCheck check;
  std::string manager =
      "<os_version><major>3</major><minor>2</minor><service_pack>1</service_pack></os_version>";
  ASSERT_TRUE(check.checkPtvRequirements(requirementXml("", manager), false));
  EXPECT_EQ(check.getRequiredVersionText(), "3.2.1");
  // The client read looks only for the client's own group, so it fails on manager-only XML, and
  // the text from the earlier manager read survives.
  EXPECT_FALSE(check.checkNxdcRequirements(requirementXml("", manager), false));
  EXPECT_EQ(check.getRequiredVersionText(), "3.2.1") << "a failed read keeps the last requirement";
}

TEST(SystemCheckTest, MissingValueAndMissingGroupAreLogged) {
  LogCapture log;
  SystemCheck check;
  check.checkNxdcRequirements(
      requirementXml("<os_version_nxdc><majornxdc>4</majornxdc></os_version_nxdc>", ""), false);
  // Three distinct failures in turn: a client group without minor, a document with no groups, and
  // XML that cannot be parsed. Each expected line is the level name, a space, then the exact
  // logged message.
  check.checkPtvRequirements(requirementXml("", ""), false);
  check.checkPtvRequirements("<SystemCheck", false);
  EXPECT_TRUE(log.contains("WARN Product languages not specified in the product information file"));
  EXPECT_TRUE(log.contains(
      "WARN //SystemCheck/checks/os_version tag not specified in the system check information file"));
  EXPECT_TRUE(log.contains("WARN Could not initialize the system check information file"));
}

TEST(SystemCheckTest, UnreadableOsVersionFailsEveryQuery) {
  LogCapture log;
  SystemCheck check;
  // A source that always fails. Every query must then return false and leave its output strings
  // untouched.
  check.setOsVersionSource([](int32_t(&)[3]) { return false; });
  std::string major = "unchanged", minor, bugFix;
  EXPECT_FALSE(check.getOSVersion());
  EXPECT_FALSE(check.isNxdcSupported());
  EXPECT_FALSE(check.getOSVersionStrings(major, minor, bugFix));
  EXPECT_EQ(major, "unchanged");
  EXPECT_TRUE(log.contains("FATAL Unable to retrieve OS major version"));
}

TEST(SystemCheckTest, RunningKernelGivesItsVersionStrings) {
  SystemCheck check;
  std::string major, minor, bugFix;
  // No source is set, so this reads the host kernel and checks only that the major is positive.
  ASSERT_TRUE(check.getOSVersionStrings(major, minor, bugFix));
  EXPECT_GT(std::stol(major), 0);
  bool isWindows = true;
  EXPECT_TRUE(check.isWindowsOS(isWindows));
  EXPECT_FALSE(isWindows);
}

// The count includes "." and "..", but the comparison is before against after, so that offset
// cancels.
size_t entryCount(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(CaseSensitivityProbeTest, LinuxFolderIsCaseSensitiveAndProbeLeavesNothing) {
  TempDir dir;
  size_t before = entryCount(dir.path());
  bool caseSensitive = false;
  ASSERT_TRUE(isVolumeCaseSensitive(dir.path(), caseSensitive));
  EXPECT_TRUE(caseSensitive);
  // Equal counts show that the probe removes whatever it created in the folder.
  EXPECT_EQ(entryCount(dir.path()), before);
}

TEST(CaseSensitivityProbeTest, MissingFolderFailsAndLeavesTheFlag) {
  TempDir dir;
  bool caseSensitive = false;
  // The path lies under the temp dir but is never created.
  EXPECT_FALSE(isVolumeCaseSensitive(dir / "missing", caseSensitive));
  EXPECT_FALSE(caseSensitive);
}

TEST(ConsoleUserFolderTest, IsTheConfiguredUsersHome) {
  // Relies on the host's password database listing root with home /root.
  ScopedSettings settings("consoleUser = root\n");
  std::string home;
  ASSERT_TRUE(getConsoleUserFolder(home));
  EXPECT_EQ(home, "/root");
}

}  // namespace
}  // namespace zov::testing
