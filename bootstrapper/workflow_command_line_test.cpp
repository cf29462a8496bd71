/*
 * Checks readCommandLine table-driven: each case builds a test bundle, places folders or files
 * beside its installer, parses its arguments after a program name, and compares the session's
 * launch mode, flags, first state, launch log line and applications XML path with the row. A
 * second test checks that the text options are copied into the session and that ignoreZOVLock=1 is
 * traced. Before each test the fixture binds a recording view mediator to a fresh session and
 * initializes the workflow.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

// One row: the arguments, what to place beside the bundle, and the session values and first state
// expected after the read.
struct CommandLineCase {
  const char* name;
  std::vector<const char*> arguments;
  std::vector<const char*> foldersBeside;  // folders made beside the bundle ("file:" makes a file)
  int32_t launchMode;
  bool silent;
  bool shouldLaunchNXD;
  bool autoUpdate;
  bool ignoreZOVLock;
  int32_t firstState;
};

// The cases cover mode precedence, folder combinations and the exact-match rules: only lowercase
// false and true, only the value 1, and case-sensitive keys.
const CommandLineCase kCommandLineCases[] = {
    {"NoOptionsIsALegacyWindowRun", {}, {}, kLaunchModeLegacy, false, true, false, false, kStateInitScreen},
    {"SilentModeStartsAtTheSystemCheck",
     {"--mode=silent"},
     {},
     kLaunchModeLegacy,
     true,
     true,
     false,
     false,
     kStateSystemCheck},
    {"UpdateIsSilentSelfUpdate",
     {"--mode=update"},
     {},
     kLaunchModeSelfUpdate,
     true,
     true,
     false,
     false,
     kStateSystemCheck},
    {"UpdateWinsOverProductMedia",
     {"--mode=update"},
     {"packages", "payloads"},
     kLaunchModeSelfUpdate,
     true,
     true,
     false,
     false,
     kStateSystemCheck},
    {"PackagesAndPayloadsIsProductMedia",
     {},
     {"packages", "payloads"},
     kLaunchModeProductMedia,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"PackagesAloneIsEsd",
     {"--mode=silent"},
     {"packages"},
     kLaunchModeEsd,
     true,
     true,
     false,
     false,
     kStateSystemCheck},
    {"PayloadsAloneIsLegacy",
     {},
     {"payloads"},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"PackagesFileIsNotAFolder",
     {},
     {"file:packages"},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"UnknownModeIsIgnored",
     {"--mode=turbo"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"OnlyLowerCaseFalseStopsTheLaunch",
     {"--shouldLaunchNXD=False"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"FalseStopsTheLaunch",
     {"--shouldLaunchNXD=false"},
     {},
     kLaunchModeLegacy,
     false,
     false,
     false,
     false,
     kStateInitScreen},
    {"OnlyLowerCaseTrueIsAutoUpdate",
     {"--autoUpdate=TRUE"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"AutoUpdate", {"--autoUpdate=true"}, {}, kLaunchModeLegacy, false, true, true, false, kStateInitScreen},
    {"IgnoreLockOnlyWithOne",
     {"--ignoreZOVLock=true"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
    {"IgnoreLockWithOne",
     {"--ignoreZOVLock=1"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     true,
     kStateInitScreen},
    {"KeysAreCaseSensitive",
     {"--Mode=silent"},
     {},
     kLaunchModeLegacy,
     false,
     true,
     false,
     false,
     kStateInitScreen},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  // Binds the view to the session's utilities and handles, then initializes the workflow; the
  // assert stops the test when init fails.
  void SetUp() override {
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
  }
  ScopedFakeServices services;
  // Its installerFolder is where each case places its entries.
  TestBundle bundle{TestBundle::kProductInfo, TestBundle::kSystemCheck};
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
};

TEST_P(CommandLineTest, SetsTheSessionLaunchModeAndFirstState) {
  const CommandLineCase& c = GetParam();
  for (const char* entry : c.foldersBeside) {
    std::string name = entry;
    // An entry starting with file: becomes a regular file named by what follows the five-character
    // prefix, so file:packages writes a file packages that isDirectory rejects.
    if (name.rfind("file:", 0) == 0) {
      writeFile(bundle.installerFolder() + "/" + name.substr(5), "x");
    } else {
      ::mkdir((bundle.installerFolder() + "/" + name).c_str(), 0755);
    }
  }
  std::vector<const char*> arguments = c.arguments;
  // Prepends a program name as the first argument, so the case's options follow it.
  arguments.insert(arguments.begin(), "ZOV");
  session.parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  // The capture starts just before the read, so the launch line checked below comes from this
  // call.
  LogCapture log;
  workflow.readCommandLine();

  EXPECT_EQ(session.launchMode.load(), c.launchMode);
  EXPECT_EQ(session.silent.load(), c.silent);
  EXPECT_EQ(session.shouldLaunchNXD.load(), c.shouldLaunchNXD);
  EXPECT_EQ(session.autoUpdate.load(), c.autoUpdate);
  EXPECT_EQ(session.ignoreZOVLock.load(), c.ignoreZOVLock);
  EXPECT_EQ(session.workflowState.load(), c.firstState);
  // Every case, legacy included, must log its mode: each test bundle has an installer folder, so
  // the folder branch always runs here.
  EXPECT_TRUE(log.contains(std::string("INFO ZOV launched in ") + launchModeName(c.launchMode) + " mode"));
  // Only ESD records the applications XML path; every other mode leaves it empty.
  if (c.launchMode == kLaunchModeEsd) {
    EXPECT_EQ(session.applicationsXmlPath(), bundle.installerFolder() + "/packages/ApplicationInfo.xml");
  } else {
    EXPECT_EQ(session.applicationsXmlPath(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CommandLineValuesTest = CommandLineTest;

TEST_F(CommandLineValuesTest, TextOptionsAreCopiedAndTheIgnoredLockLogged) {
  // Carries an unknown option alongside, and ignoreZOVLock=1 for the trace line.
  std::vector<const char*> arguments = {"ZOV",
                                        "--ptvHelperPipeName=helper-pipe",
                                        "--workflowId={W}",
                                        "--nbmInputXmlPath=/tmp/in.xml",
                                        "--ignoreZOVLock=1",
                                        "--unknown=x"};
  session.parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  LogCapture log;
  workflow.readCommandLine();
  EXPECT_EQ(session.ptvHelperPipeName(), "helper-pipe");
  EXPECT_EQ(session.workflowId(), "{W}");
  EXPECT_EQ(session.nbmInputXmlPath(), "/tmp/in.xml");
  EXPECT_TRUE(log.contains("TRACE Argument ignoreZOVLock is passed with value 1"));
}

}  // namespace
}  // namespace zov::testing
