// The root copy's client launch (state 16): the launch kind, the launch XML (its contents, and where
// and how root may write it for the user), and the client's command line with the real demo client.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "platform/console_user.h"
#include "testing/launch_records.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// A SAP-code product: customized, with a version, an action list and a German locale.
const char* const kSapProduct =
    "<product_info><packageserviceurl>https://x/a</packageserviceurl><SAPCode>PS1</"
    "SAPCode><productVersion>3.1</"
    "productVersion><actionList>open</actionList><locale>de_DE</locale></product_info>";
// An applet product: customized through the applet ID and version.
const char* const kAppletProduct =
    "<product_info><packageserviceurl>https://x/a</packageserviceurl><appletID>APP</"
    "appletID><appletVersion>2</"
    "appletVersion><locale>fr_FR</locale></product_info>";
// A product naming none of the three fields, so its kind follows the command line.
const char* const kPlainProduct =
    "<product_info><packageserviceurl>https://x/a</packageserviceurl><locale>en_US</locale></product_info>";

class LaunchXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    // Opened to 0755 so that an account other than the one running the test can reach the folders
    // below it.
    fs::permissions(dir_.path(), fs::perms(0755));
    useSettings("root");
  }

  // The old settings are destroyed before the new ones exist, so only one ScopedSettings is
  // active. rootPrefix moves the utilities folder below dir_/root, and demoClientRecord is where
  // the demo client records its launches.
  void useSettings(const std::string& consoleUser, const std::string& extra = "") {
    settings_.reset();
    settings_.emplace("rootPrefix = " + (dir_ / "root") + "\nconsoleUser = " + consoleUser +
                      "\ndemoClientRecord = " + (dir_ / "launches.log") + "\n" + extra);
  }
  void product(const char* text) { ASSERT_TRUE(session.productInfo.init(text, false)); }
  // readCommandLine lets the workflow take in the options just parsed into the session.
  void commandLine(std::vector<const char*> argv) {
    session.parseCommandLine(static_cast<int>(argv.size()), argv.data());
    workflow.readCommandLine();
  }

  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
  TempDir dir_{"zov-launch-xml"};
  std::optional<ScopedSettings> settings_;
};

struct KindCase {
  const char* name;
  const char* product;
  bool inputXmlOption;
  int32_t expectedKind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class LaunchKindTest : public LaunchXmlTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LaunchKindTest, FollowsTheProductThenTheCommandLine) {
  product(GetParam().product);
  if (GetParam().inputXmlOption) {
    commandLine({"/x/ZOV", "--inputXmlPath=/tmp/a"});
  } else {
    commandLine({"/x/ZOV"});
  }
  EXPECT_TRUE(workflow.isCustomizedMode());
  EXPECT_EQ(session.invocationKind.load(), GetParam().expectedKind);
}

// The first case gives both a SAP code and an inputXmlPath option and still expects 1: the product
// wins.
INSTANTIATE_TEST_SUITE_P(Kinds, LaunchKindTest,
                         ::testing::Values(KindCase{"SapCodeIsCustomized", kSapProduct, true, 1},
                                           KindCase{"AppletIsCustomized", kAppletProduct, false, 1},
                                           KindCase{"InputXmlOptionIsTheUrlHandler", kPlainProduct, true, 0},
                                           KindCase{"NeitherIsADoubleClick", kPlainProduct, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchXmlTest, SapCodeProductNamesItsProductAndGoesToTheGivenPath) {
  product(kSapProduct);
  // The process ID keeps the given path apart from other runs.
  session.setNbmInputXmlPath("/tmp/zov-launch-xml-" + std::to_string(::getpid()));
  std::string path;
  ASSERT_TRUE(workflow.writeLaunchXml(path));
  EXPECT_EQ(path, session.nbmInputXmlPath());
  const std::string text = readFile(path);
  ::unlink(path.c_str());
  const size_t sap = text.find("<SAPCode>PS1</SAPCode>");
  const size_t version = text.find("<productVersion>3.1</productVersion>");
  const size_t actions = text.find("<actionList>open</actionList>");
  const size_t locale = text.find("<locale>de_DE</locale>");
  ASSERT_NE(sap, std::string::npos) << text;
  // The SAP branch's children must come in this order, with the locale last.
  EXPECT_TRUE(sap < version && version < actions && actions < locale) << text;
  EXPECT_EQ(text.find("appletID"), std::string::npos);
}

TEST_F(LaunchXmlTest, AppletProductWithoutAPathGoesToAFreshFileInTmp) {
  product(kAppletProduct);
  std::string path;
  ASSERT_TRUE(workflow.writeLaunchXml(path));
  // Without a given path the file is made in the temporary folder under a GUID name.
  EXPECT_EQ(path.rfind("/tmp/", 0), 0u);
  const std::string text = readFile(path);
  ::unlink(path.c_str());
  EXPECT_NE(text.find("<appletID>APP</appletID>"), std::string::npos) << text;
  EXPECT_LT(text.find("<appletVersion>2</appletVersion>"), text.find("<locale>fr_FR</locale>"));
}

class LaunchXmlForUser : public LaunchXmlTest {
 protected:
  void SetUp() override {
    LaunchXmlTest::SetUp();
    // These cases need the real zovtest account, and chown below needs the test to run as root.
    user_ = zov::platform::lookupUser("zovtest");
    ZOV_REQUIRE(user_, "no zovtest account (scripts/setup-test-env.sh)");
    // zovtest becomes the console user, so the launch XML is written for that account.
    useSettings("zovtest");
    product(kAppletProduct);
    fs::create_directories(dir_ / "user");
    ASSERT_EQ(::chown((dir_ / "user").c_str(), user_->uid, user_->gid), 0);
  }
  std::optional<zov::platform::UserAccount> user_;
};

TEST_F(LaunchXmlForUser, FileInTheUsersFolderBelongsToTheUser) {
  session.setNbmInputXmlPath(dir_ / "user/launch.xml");
  std::string path;
  ASSERT_TRUE(workflow.writeLaunchXml(path));
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user_->uid);
  // Mode bits checked without the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The folder must not be empty, and the next check wants exactly one entry: the renamed file,
  // with no temporary left.
  EXPECT_EQ(fs::directory_iterator(dir_ / "user") == fs::directory_iterator(), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "user"), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST_F(LaunchXmlForUser, LinkPlantedAtThePathIsReplacedNotFollowed) {
  writeFile(dir_ / "victim", "root's file");
  // The link points at a file zovtest does not own.
  fs::create_symlink(dir_ / "victim", dir_ / "user/launch.xml");
  session.setNbmInputXmlPath(dir_ / "user/launch.xml");
  std::string path;
  ASSERT_TRUE(workflow.writeLaunchXml(path));
  // Root's file keeps its text, and the path now holds a plain file instead of the link.
  EXPECT_EQ(readFile(dir_ / "victim"), "root's file");
  EXPECT_FALSE(fs::is_symlink(dir_ / "user/launch.xml"));
}

TEST_F(LaunchXmlForUser, FolderTheUserDoesNotOwnIsRefused) {
  // Created by the test run, so the folder is not owned by zovtest.
  fs::create_directories(dir_ / "rootonly");
  session.setNbmInputXmlPath(dir_ / "rootonly/launch.xml");
  LogCapture log;
  std::string path = "unchanged";
  EXPECT_FALSE(workflow.writeLaunchXml(path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(fs::exists(dir_ / "rootonly/launch.xml"));
  EXPECT_TRUE(log.contains("WARN Could not write xml at path=\"" + (dir_ / "rootonly/launch.xml") + "\""));
}

// The root copy's own launch of the client, with the demo client installed where it is looked for.
class RootLaunchTest : public LaunchXmlTest {
 protected:
  void SetUp() override {
    LaunchXmlTest::SetUp();
    // The demo client is placed where clientExecutablePath looks for it below the root prefix,
    // with mode 0755.
    const std::string client = dir_ / "root/opt/Tavix Nimbrel/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
    fs::create_directories(fs::path(client).parent_path());
    writeFile(client, readFile(ZOV_DEMO_CLIENT), 0755);
  }

  std::vector<std::string> launchedArguments() {
    // The launched client writes its record on its own, so the test polls until one appears.
    waitUntil([&] { return !zov::testing::readLaunchRecords(dir_ / "launches.log").empty(); });
    const auto records = zov::testing::readLaunchRecords(dir_ / "launches.log");
    return records.empty() ? std::vector<std::string>{} : records.front().arguments;
  }
};

TEST_F(RootLaunchTest, WithoutInstalledPackagesTheManagersAppletComesFirst) {
  product(kPlainProduct);
  // Forwarded options arrive sorted by key: "--a=1", "--b=2", "--mode=silent".
  commandLine({"/x/ZOV", "--mode=silent", "--b=2", "--a=1"});
  session.setHelperBridgeName("BRIDGE");
  ASSERT_TRUE(workflow.launchNXD());
  // With no workflow ID in the session, "{WORKFLOW}" comes from the service helper under the fake
  // services. The plain product gives kind 2, so no launch XML is written.
  EXPECT_EQ(launchedArguments(),
            (std::vector<std::string>{"--appletID=NBM_UI", "--workflow=NBM_workflow_launch",
                                      "--appletVersion=1.0", "--mode=ZOV", "--helperBridgeName=BRIDGE",
                                      "--zovWorkflowID={WORKFLOW}", "--a=1", "--b=2", "--mode=silent"}));
}

TEST_F(RootLaunchTest, CustomizedLaunchReplacesTheFirstArgumentOnceForBothInputXmls) {
  product(kAppletProduct);
  commandLine({"/x/ZOV", "--workflowId={GIVEN}", "--inputXmlPath=/tmp/given"});
  ASSERT_TRUE(workflow.launchNXD());
  // The demo client reports no installed packages, so "--appletID=NBM_UI" leads, and both the
  // written XML and the forwarded one replace it with the applet target.
  const auto arguments = launchedArguments();
  ASSERT_EQ(arguments.size(), 8u) << ::testing::PrintToString(arguments);
  EXPECT_EQ(arguments[0], "--appletID=DuduRezad_IR");
  EXPECT_EQ(arguments[1], "--workflow=NBM_workflow_launch");
  EXPECT_EQ(arguments[2], "--appletVersion=1.0");
  EXPECT_EQ(arguments[3], "--mode=ZOV");
  EXPECT_EQ(arguments[4], "--zovWorkflowID={GIVEN}");
  // The XML written by the launch; "inputXmlPath" sorts before "workflowId", so the forwarded
  // options follow it in that order.
  ASSERT_EQ(arguments[5].rfind("--inputXmlPath=/tmp/", 0), 0u);
  EXPECT_EQ(arguments[6], "--inputXmlPath=/tmp/given");
  // substr(15) strips "--inputXmlPath=" so the written file can be removed.
  EXPECT_EQ(arguments[7], "--workflowId={GIVEN}");
  ::unlink(arguments[5].substr(15).c_str());
}

}  // namespace
}  // namespace zov::testing
