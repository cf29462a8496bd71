/*
 * Table-driven tests for the three path helpers. Each suite is value-parameterized: a row holds an
 * input path, the expected return value and the expected path afterwards. TEST_P runs the helper
 * on a copy of the row's path and checks both results. The name generator in each instantiation
 * turns a row's name field into its test name. The strip and dirName suites share EditCase, since
 * both helpers take only a path.
 */
#include "foundation/folders/path_utils.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qubo {
namespace {

// One row for appendPathComponent. expectedPath is checked even when the call is refused, so
// refused rows prove the path is untouched.
struct AppendCase {
  const char* name;
  const char* path;
  const char* component;
  bool expectedResult;
  const char* expectedPath;
};

// Named by its row, so test names stay readable.
void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

class AppendPathComponentTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendPathComponentTest, JoinsWithOneSeparator) {
  const AppendCase& c = GetParam();
  std::string path = c.path;
  EXPECT_EQ(appendPathComponent(path, c.component), c.expectedResult);
  EXPECT_EQ(path, c.expectedPath);
}

// "OnlySlashesComponent": find_first_not_of gives npos, rest is empty, and only the separator is
// added. "DoubleSlashPathKept": "/a//" already ends in "/", so nothing is added and the inner "//"
// stays. "RootPath": "/" ends in "/", so "tmp" is appended directly, giving "/tmp".
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendPathComponentTest,
    ::testing::Values(AppendCase{"Plain", "/a", "b", true, "/a/b"},
                      AppendCase{"BothSlashes", "/a/", "/b", true, "/a/b"},
                      AppendCase{"OnlySlashesComponent", "/a", "///", true, "/a/"},
                      AppendCase{"OnlySlashesOnSlashedPath", "/a/", "//", true, "/a/"},
                      AppendCase{"EmptyPathRefused", "", "b", false, ""},
                      AppendCase{"EmptyComponentRefused", "/a", "", false, "/a"},
                      AppendCase{"ManyLeadingSlashes", "/tmp", "///x/y", true, "/tmp/x/y"},
                      AppendCase{"TrailingSlashOfComponentKept", "/a", "b/", true, "/a/b/"},
                      AppendCase{"RootPath", "/", "tmp", true, "/tmp"},
                      AppendCase{"RelativePath", "a", "b", true, "a/b"},
                      AppendCase{"DoubleSlashPathKept", "/a//", "b", true, "/a//b"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for a helper that takes only a path: the input, the expected return value and the
// expected path.
struct EditCase {
  const char* name;
  const char* path;
  bool expectedResult;
  const char* expectedPath;
};

// Makes gtest print the row's name rather than the struct's raw bytes when a case fails.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class StripTrailingSlashesTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(StripTrailingSlashesTest, RemovesEveryTrailingSlash) {
  std::string path = GetParam().path;
  EXPECT_EQ(stripTrailingSlashes(path), GetParam().expectedResult);
  EXPECT_EQ(path, GetParam().expectedPath);
}

// "RootBecomesEmpty" and "OnlySlashesBecomeEmpty" trace the npos branch, where the whole string is
// erased. "InnerSlashesKept" shows that only the run at the end is removed.
INSTANTIATE_TEST_SUITE_P(Cases, StripTrailingSlashesTest,
                         ::testing::Values(EditCase{"Several", "/a/b///", true, "/a/b"},
                                           EditCase{"None", "/a/b", true, "/a/b"},
                                           EditCase{"RootBecomesEmpty", "/", true, ""},
                                           EditCase{"OnlySlashesBecomeEmpty", "///", true, ""},
                                           EditCase{"InnerSlashesKept", "/a//b/", true, "/a//b"},
                                           EditCase{"EmptyRefused", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class DirNameTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(DirNameTest, GivesParentLikeTheCLibrary) {
  std::string path = GetParam().path;
  EXPECT_EQ(dirName(path), GetParam().expectedResult);
  // Every dirName row expects true, since dirName has no false path.
  EXPECT_EQ(path, GetParam().expectedPath);
}

// "TrailingSlashIgnored" follows dirname, which drops trailing slashes before cutting. For
// "Empty", the copy holds only the terminator, and dirname gives ".". "SpacesKept" shows that
// spaces pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirNameTest,
    ::testing::Values(EditCase{"TwoLevels", "/a/b", true, "/a"}, EditCase{"BareName", "a", true, "."},
                      EditCase{"Root", "/", true, "/"}, EditCase{"TopLevel", "/a", true, "/"},
                      EditCase{"TrailingSlashIgnored", "/a/b/", true, "/a"},
                      EditCase{"Bundle", "/opt/x/ZOV.app", true, "/opt/x"},
                      EditCase{"SpacesKept", "/opt/Tavix Nimbrel/x", true, "/opt/Tavix Nimbrel"},
                      EditCase{"Empty", "", true, "."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
