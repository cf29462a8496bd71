// The user instance's hand-over to its elevated copy and its launch of the client: the argument lists
// (tables), the client started for real (the demo client records how), and the launch agent's command
// as a recording stand-in for systemctl sees it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/zov_utils.h"
#include "foundation/cmdline/command_line_parser.h"
#include "platform/console_user.h"
#include "platform/launch_agent.h"
#include "testing/launch_records.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// Product information with a package service address and a locale but no SAP code, applet ID or
// applet version, so buildLaunchArguments adds no launch XML entry for it.
const char* const kPlainProduct = R"(<?xml version="1.0" encoding="UTF-8"?>
<product_info><packageserviceurl>https://127.0.0.1:1/a</packageserviceurl><locale>en_US</locale></product_info>
)";

// regex_match must cover the whole suffix, so the pipe name and launch XML file name must each be
// exactly one uppercase UUID with nothing before or after it.
const std::regex kUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// One row of the hand-over table: the product information the test bundle carries, the caller's
// argv, and what buildLaunchArguments must return for it.
struct HandOverCase {
  const char* name;
  const char* productInfo;  // null: the bundle has none
  std::vector<std::string> given;
  // The caller's entries that survive, in their order; entry 0 always stays, even if it looks like
  // a handed-over option, because only entries after it are filtered.
  std::vector<std::string> expectedOwn;  // the caller's entries that stay, in order
  // True when the product information names a SAP code, applet ID or applet version, which is when
  // a fourth entry, --nbmInputXmlPath, is appended.
  bool expectLaunchXml;
};

// Lets gtest name a failing row by its case name in failure messages.
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOverTest : public ::testing::TestWithParam<HandOverCase> {
 protected:
  ScopedFakeServices services;
};

TEST_P(HandOverTest, ForwardsEachOptionOnce) {
  const HandOverCase& c = GetParam();
  // A null productInfo gives a bundle with no product information, so getProductInfoPath or
  // ProductInfo::init fails and no launch XML is named.
  TestBundle bundle(c.productInfo, TestBundle::kSystemCheck);
  // The pointers borrow c.given's strings, which live as long as the test parameter, so argv stays
  // valid through the call.
  std::vector<const char*> argv;
  for (const std::string& argument : c.given) argv.push_back(argument.c_str());
  std::vector<std::string> arguments;
  ASSERT_TRUE(ZOVUtils::buildLaunchArguments(static_cast<int>(argv.size()), argv.data(), arguments));

  const size_t own = c.expectedOwn.size();
  // Three entries are always appended (shouldLaunchNXD, the pipe name and the workflow id), plus
  // the launch XML when expected. For example, two kept entries and no XML make the 5 of the first
  // row's name.
  ASSERT_EQ(arguments.size(), own + (c.expectLaunchXml ? 4 : 3)) << ::testing::PrintToString(arguments);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + own), c.expectedOwn);
  EXPECT_EQ(arguments[own], "--shouldLaunchNXD=false");
  ASSERT_EQ(arguments[own + 1].rfind("--ptvHelperPipeName=", 0), 0u);
  // 20 is the length of "--ptvHelperPipeName=", so the rest must be the new UUID.
  EXPECT_TRUE(std::regex_match(arguments[own + 1].substr(20), kUuid)) << arguments[own + 1];
  EXPECT_EQ(arguments[own + 2], "--workflowId={WORKFLOW}");
  if (c.expectLaunchXml) {
    // 23 is "--nbmInputXmlPath=" (18) plus "/tmp/" (5); the launch XML is named in the temp
    // folder, which is /tmp here.
    ASSERT_EQ(arguments[own + 3].rfind("--nbmInputXmlPath=/tmp/", 0), 0u);
    EXPECT_TRUE(std::regex_match(arguments[own + 3].substr(23), kUuid)) << arguments[own + 3];
  }
  // The root copy's parser takes every option: none repeats.
  std::vector<const char*> handed;
  // The handed pointers borrow from arguments, which is not changed again, so they stay valid for
  // the parse.
  for (const std::string& argument : arguments) handed.push_back(argument.c_str());
  qubo::CommandLineParser parser;
  // The parser stops at a repeated key, so parse succeeding and workflowId, the last handed
  // option, being found show that no option is duplicated.
  EXPECT_TRUE(parser.parse(static_cast<int>(handed.size()), handed.data()));
  EXPECT_TRUE(parser.hasArgument("workflowId"));
}

// Each row runs as its own test, named by its name field through the generator lambda.
INSTANTIATE_TEST_SUITE_P(
    Lists, HandOverTest,
    ::testing::Values(
        HandOverCase{"UpdateRunOfAPlainProductForwardsFiveEntries",
                     kPlainProduct,
                     {"/x/ZOV", "--mode=update"},
                     {"/x/ZOV", "--mode=update"},
                     false},
        HandOverCase{
            "CustomizedProductNamesALaunchXmlInTmp", TestBundle::kProductInfo, {"/x/ZOV"}, {"/x/ZOV"}, true},
        HandOverCase{
            "MissingProductInformationOnlyDropsTheLaunchXml", nullptr, {"/x/ZOV"}, {"/x/ZOV"}, false},
        HandOverCase{"CallersCopiesOfTheHandedOverOptionsAreDropped",
                     TestBundle::kProductInfo,
                     {"/x/ZOV", "--shouldLaunchNXD=true", "--workflowId=mine", "--other=1",
                      "--ptvHelperPipeName=p", "--nbmInputXmlPath=/home/u/x", "-psn_0_1"},
                     {"/x/ZOV", "--other=1", "-psn_0_1"},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The demo client installed where the client is launched from, recording its launches.
class ClientLaunchTest : public ::testing::Test {
 protected:
  // The temp folder and every folder down to the client are made 0755 so that, when the console
  // user is not root, that user can reach and run the client.
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms(0755));
    const std::string client = dir_ / "root/opt/Tavix Nimbrel/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
    fs::create_directories(fs::path(client).parent_path());
    for (fs::path p = fs::path(client).parent_path(); p != fs::path(dir_.path()); p = p.parent_path()) {
      fs::permissions(p, fs::perms(0755));
    }
    // The demo client is put where launchNXD looks for the client (under the rootPrefix folder)
    // and writes a launch record each time it starts.
    writeFile(client, readFile(ZOV_DEMO_CLIENT), 0755);
    // 0666 lets a client running as the console user append to the record.
    writeFile(record(), "", 0666);
    // The systemctlPath setting points here; the script appends its own uid and its arguments to
    // systemctl.log, which is the line the launch agent tests compare.
    writeFile(dir_ / "systemctl", "#!/bin/sh\necho \"$(id -u) $*\" >> '" + (dir_ / "systemctl.log") + "'\n",
              0755);
    writeFile(dir_ / "systemctl.log", "", 0666);
    // Root at the console means launchNXD and loadNxdLaunchAgent take their path for a root user,
    // with no hand-over to another account.
    useConsoleUser("root");
  }

  // Replaces the settings file, so later launches and agent loads see the new console user along
  // with the root prefix, record and systemctl paths.
  void useConsoleUser(const std::string& user) {
    settings_.reset();
    settings_.emplace("rootPrefix = " + (dir_ / "root") + "\ndemoClientRecord = " + record() +
                      "\nsystemctlPath = " + (dir_ / "systemctl") + "\nconsoleUser = " + user + "\n");
    // The client, running as the console user, reads the same settings.
    fs::permissions(fs::path(settings_->path()).parent_path(), fs::perms(0755));
    fs::permissions(settings_->path(), fs::perms(0644));
  }

  // The client writes its record itself, so this waits until at least one record is there before
  // reading them all.
  std::vector<zov::testing::LaunchRecord> launches() {
    waitUntil([&] { return !zov::testing::readLaunchRecords(record()).empty(); });
    return zov::testing::readLaunchRecords(record());
  }

  std::string record() const { return dir_ / "launches.log"; }
  std::string unitPath() const {
    return dir_ / ("root/usr/lib/systemd/user/" + std::string(zov::platform::kNxdLaunchAgentUnit));
  }

  TempDir dir_{"zov-client-launch"};
  std::optional<ScopedSettings> settings_;
};

// The client gets its own options first (applet target, mode, and the forwarded pipe, workflow and
// launch XML values under the client's names), then each "--key=value" option of the caller sorted
// by key. Entry 0, "no-equals" and "-x=y" are not forwarded.
TEST_F(ClientLaunchTest, ClientGetsTheAppletTargetTheForwardedNamesAndEveryOptionInKeyOrder) {
  const std::vector<std::string> given = {"/x/ZOV",
                                          "--mode=update",
                                          "--shouldLaunchNXD=false",
                                          "--ptvHelperPipeName=PIPE",
                                          "--workflowId={W}",
                                          "--nbmInputXmlPath=/tmp/L",
                                          "no-equals",
                                          "-x=y"};
  std::vector<const char*> argv;
  for (const std::string& argument : given) argv.push_back(argument.c_str());
  ASSERT_TRUE(ZOVUtils::launchNXD(static_cast<int>(argv.size()), argv.data()));
  const auto seen = launches();
  ASSERT_EQ(seen.size(), 1u);
  // The console user is root, so the client is started without a hand-over and runs as uid 0.
  EXPECT_EQ(seen[0].uid, 0u);
  EXPECT_EQ(seen[0].arguments,
            (std::vector<std::string>{"--appletID=DuduRezad_IR", "--mode=ZOV", "--helperBridgeName=PIPE",
                                      "--zovWorkflowID={W}", "--inputXmlPath=/tmp/L", "--mode=update",
                                      "--nbmInputXmlPath=/tmp/L", "--ptvHelperPipeName=PIPE",
                                      "--shouldLaunchNXD=false", "--workflowId={W}"}));
}

TEST_F(ClientLaunchTest, RootHandsTheClientToTheConsoleUser) {
  // The test needs a non-root zovtest account and is skipped without one; the uid checks below
  // also need this process to run as root.
  const auto user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user, "no zovtest account (scripts/setup-test-env.sh)");
  useConsoleUser("zovtest");
  const char* argv[] = {"/x/ZOV"};
  ASSERT_TRUE(ZOVUtils::launchNXD(1, argv));
  const auto seen = launches();
  ASSERT_EQ(seen.size(), 1u);
  // Both real and effective uid must be the console user's, showing the hand-over happened before
  // the client started.
  EXPECT_EQ(seen[0].uid, user->uid);
  EXPECT_EQ(seen[0].euid, user->uid);
  EXPECT_EQ(seen[0].arguments, (std::vector<std::string>{"--appletVersion=1.0", "--mode=ZOV"}));
}

TEST_F(ClientLaunchTest, MissingClientIsReported) {
  // Without the client's folder clientExecutablePath fails, so launchNXD logs its error and
  // returns false without starting anything.
  fs::remove_all(dir_ / "root/opt");
  const char* argv[] = {"/x/ZOV"};
  LogCapture log;
  EXPECT_FALSE(ZOVUtils::launchNXD(1, argv));
  // This prefix also covers the longer message logged when the client's folder cannot be found.
  EXPECT_TRUE(log.contains("ERROR Failed to launch NXD"));
}

TEST_F(ClientLaunchTest, LaunchAgentRunsOnlyWhenItsUnitIsInstalled) {
  loadNxdLaunchAgent();
  // Without the unit file loadNxdLaunchAgent returns before systemctl runs, so the log stays
  // empty.
  EXPECT_EQ(readFile(dir_ / "systemctl.log"), "") << "no unit file: nothing runs";

  fs::create_directories(fs::path(unitPath()).parent_path());
  writeFile(unitPath(), "[Service]\n");
  loadNxdLaunchAgent();
  // The leading 0 is the script's uid; with root at the console no machine user is named, so plain
  // --user is used.
  EXPECT_EQ(readFile(dir_ / "systemctl.log"),
            "0 --user enable --now " + std::string(zov::platform::kNxdLaunchAgentUnit) + "\n");
}

// When root loads the agent for a non-root console user, it names that user's manager with
// --machine=user@.host while systemctl itself still runs as root.
TEST_F(ClientLaunchTest, RootLoadsTheLaunchAgentIntoTheConsoleUsersManager) {
  ZOV_REQUIRE(zov::platform::lookupUser("zovtest"), "no zovtest account");
  useConsoleUser("zovtest");
  fs::create_directories(fs::path(unitPath()).parent_path());
  writeFile(unitPath(), "[Service]\n");
  loadNxdLaunchAgent();
  EXPECT_EQ(readFile(dir_ / "systemctl.log"), "0 --user --machine=zovtest@.host enable --now " +
                                                  std::string(zov::platform::kNxdLaunchAgentUnit) + "\n");
}

}  // namespace
}  // namespace zov::testing
