// The client's command line, as both the root copy and the user instance build it.

#include "bootstrapper/launch/client_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

// One row of the table: its name labels the test and its printout, and the request must produce
// exactly the expected arguments.
struct ArgumentsCase {
  const char* name;
  ClientLaunchRequest request;
  std::vector<std::string> expected;
};

// gtest prints only the case name in failure messages, not the whole request.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class ClientArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ClientArgumentsTest, BuildsTheClientsCommandLine) {
  EXPECT_EQ(buildClientArguments(GetParam().request), GetParam().expected);
}

// "a" sorts before "inputXmlPath", so "--a=1" is appended first. Then the forwarded XML replaces
// "--appletVersion=1.0", which leads when there is no manager applet.
const std::map<std::string, std::string> kForwardedInputXml = {{"a", "1"}, {"inputXmlPath", "/tmp/given"}};

// Requests are given positionally in the field order of ClientLaunchRequest: clientSupported,
// managerApplet, bridge, workflow, launch XML, forwarded options.
INSTANTIATE_TEST_SUITE_P(
    Requests, ClientArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"ClientAlone", {true, false, "", "", "", {}}, {"--appletVersion=1.0", "--mode=ZOV"}},
        ArgumentsCase{
            "ManagerAppletLeads",
            {false, true, "", "", "", {}},
            {"--appletID=NBM_UI", "--workflow=NBM_workflow_launch", "--appletVersion=1.0", "--mode=ZOV"}},
        ArgumentsCase{"BridgeAndWorkflowNamed",
                      {true, false, "B", "{W}", "", {}},
                      {"--appletVersion=1.0", "--mode=ZOV", "--helperBridgeName=B", "--zovWorkflowID={W}"}},
        ArgumentsCase{"LaunchXmlPutsTheAppletTargetFirst",
                      {true, true, "", "", "/tmp/L", {}},
                      {"--appletID=DuduRezad_IR", "--workflow=NBM_workflow_launch", "--appletVersion=1.0",
                       "--mode=ZOV", "--inputXmlPath=/tmp/L"}},
        ArgumentsCase{"LaunchXmlOfTheManagerKeepsItsApplet",
                      {false, true, "", "", "/tmp/L", {}},
                      {"--appletID=NBM_UI", "--workflow=NBM_workflow_launch", "--appletVersion=1.0",
                       "--mode=ZOV", "--inputXmlPath=/tmp/L"}},
        ArgumentsCase{"ForwardedInputXmlAlsoPutsTheTargetFirst",
                      {true, false, "", "", "", kForwardedInputXml},
                      {"--appletID=DuduRezad_IR", "--mode=ZOV", "--a=1", "--inputXmlPath=/tmp/given"}},
        ArgumentsCase{"BothInputXmlsReplaceTheFirstArgumentEachTime",
                      {true, true, "", "", "/tmp/L", kForwardedInputXml},
                      {"--appletID=DuduRezad_IR", "--workflow=NBM_workflow_launch", "--appletVersion=1.0",
                       "--mode=ZOV", "--inputXmlPath=/tmp/L", "--a=1", "--inputXmlPath=/tmp/given"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientExecutablePathTest, LiesInTheClientsUtilitiesFolder) {
  TempDir prefix;
  // The rootPrefix setting moves the utilities folder below the temporary directory, so the
  // expected path is the prefix plus "/opt/...".
  ScopedSettings settings("rootPrefix = " + prefix.path() + "\n");
  std::string path;
  ASSERT_TRUE(clientExecutablePath(path));
  EXPECT_EQ(path, prefix.path() + "/opt/Tavix Nimbrel/NXD/Nimbrel.app/Contents/MacOS/Nimbrel");
  // A trailing "/" on the manager folder does not double the separator.
  EXPECT_EQ(managerExecutablePath("/m/"), "/m/core/Portivo.app/Contents/MacOS/Pelvo");
}

// Without the utilities folder there is no client path at all, never a relative one.
TEST(ClientExecutablePathTest, AnUnusableRootPrefixGivesNoPath) {
  ScopedSettings settings("rootPrefix = relative/root\n");
  // Starting from a non-empty path shows that a failure clears it.
  std::string path = "untouched";
  EXPECT_FALSE(clientExecutablePath(path));
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace zov::testing
