/*
 * Runs the parser over a table of argument lists, each placed after a fixed program path, and
 * checks the result, the pairs that must be stored and the keys that must be absent. For an absent
 * key it also checks that getArgumentValue leaves its output as it was. Separate tests cover a
 * count below one, a program path alone, an option in the first slot and a null argument vector.
 */
#include "foundation/cmdline/command_line_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qubo {
namespace {

struct ParseCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's path
  bool expectedResult;
  std::map<std::string, std::string> stored;
  // Keys a wrong split would produce, such as "a=b" for "--a=b=c".
  std::vector<std::string> absent;
};

// Named by its row, so test names stay readable.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class CommandLineParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParserTest, StoresWhatTheArgumentsSay) {
  const ParseCase& c = GetParam();
  std::vector<const char*> argv{"/opt/ZOV.app/Contents/MacOS/ZOV"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandLineParser parser;
  EXPECT_EQ(parser.parse(static_cast<int32_t>(argv.size()), argv.data()), c.expectedResult);
  for (const auto& [key, expected] : c.stored) {
    // A sentinel the stored value must overwrite.
    std::string value = "untouched";
    EXPECT_TRUE(parser.hasArgument(key)) << key;
    EXPECT_TRUE(parser.getArgumentValue(key, value)) << key;
    EXPECT_EQ(value, expected) << key;
  }
  for (const std::string& key : c.absent) {
    // A sentinel that must survive a failed lookup.
    std::string value = "untouched";
    EXPECT_FALSE(parser.hasArgument(key)) << key;
    EXPECT_FALSE(parser.getArgumentValue(key, value)) << key;
    EXPECT_EQ(value, "untouched") << key;
  }
}

// For "-mode=silent", a parser dropping one or two leading characters would store "mode" or "ode",
// and one keeping all would store "-mode"; all three must be absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParserTest,
    ::testing::Values(
        ParseCase{"TwoOptions",
                  {"--mode=silent", "--workflowId=abc"},
                  true,
                  {{"mode", "silent"}, {"workflowId", "abc"}},
                  {}},
        ParseCase{"ValueKeepsLaterEquals", {"--a=b=c"}, true, {{"a", "b=c"}}, {"a=b"}},
        ParseCase{"ProcessSerialNumberSkipped",
                  {"-psn_0_123456", "--mode=update"},
                  true,
                  {{"mode", "update"}},
                  {"psn_0_123456"}},
        ParseCase{"NoLeadingDashes", {"mode=silent"}, true, {}, {"mode", "de"}},
        ParseCase{"NoEquals", {"--mode"}, true, {}, {"mode"}},
        ParseCase{"EmptyKey", {"--=x"}, true, {}, {""}},
        ParseCase{"EmptyValue", {"--mode="}, true, {}, {"mode"}},
        ParseCase{"OneDash", {"-mode=silent"}, true, {}, {"mode", "-mode", "ode"}},
        ParseCase{"MalformedDoesNotStopLaterOptions",
                  {"--mode", "--autoUpdate=true"},
                  true,
                  {{"autoUpdate", "true"}},
                  {"mode"}},
        ParseCase{
            "RepeatedKeyStopsAndKeepsEarlierPairs", {"--a=1", "--a=2", "--b=3"}, false, {{"a", "1"}}, {"b"}},
        ParseCase{"KeysAreCaseSensitive", {"--Mode=x"}, true, {{"Mode", "x"}}, {"mode", "MODE"}},
        ParseCase{
            "DashesInsideValueKept", {"--nxdPipeName=--pipe--"}, true, {{"nxdPipeName", "--pipe--"}}, {}},
        ParseCase{"ValueWithSpacesAndUtf8",
                  {"--path=/tmp/a b/\xC3\xA9t\xC3\xA9"},
                  true,
                  {{"path", "/tmp/a b/\xC3\xA9t\xC3\xA9"}},
                  {}},
        ParseCase{"ThreeDashesKeepOneInKey", {"---x=1"}, true, {{"-x", "1"}}, {"x"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Both 0 and -3 fail and store nothing, though the vector holds an option.
TEST(CommandLineParserCountTest, CountBelowOneFails) {
  const char* argv[] = {"zov", "--mode=silent"};
  CommandLineParser parser;
  EXPECT_FALSE(parser.parse(0, argv));
  EXPECT_FALSE(parser.hasArgument("mode"));
  EXPECT_FALSE(parser.parse(-3, argv));
}

// A count of 1 limits parsing to the program path, so the option at index 1 is never read.
TEST(CommandLineParserCountTest, ProgramPathAloneGivesEmptyMap) {
  const char* argv[] = {"zov", "--mode=silent"};
  CommandLineParser parser;
  EXPECT_TRUE(parser.parse(1, argv));
  EXPECT_FALSE(parser.hasArgument("mode"));
}

// Index 0 is always skipped, even when it looks like an option.
TEST(CommandLineParserCountTest, FirstArgumentIsNeverAnOption) {
  const char* argv[] = {"--mode=silent"};
  CommandLineParser parser;
  EXPECT_TRUE(parser.parse(1, argv));
  EXPECT_FALSE(parser.hasArgument("mode"));
}

TEST(CommandLineParserCountTest, NullVectorFailsWithoutCrashing) {
  CommandLineParser parser;
  EXPECT_FALSE(parser.parse(2, nullptr));
}

}  // namespace
}  // namespace qubo
