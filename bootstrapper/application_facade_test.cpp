/*
 * Exercises the facade against fake services, with the console user set to root and the root
 * prefix set to a temporary folder; TearDown destroys whatever facade a test leaves behind. A
 * parameterised case places an installer bundle below the prefix and expects init to refuse, log
 * the error line and leave the workflow manager uninitialised exactly when the bundle's
 * grandparent folder is a utilities folder. Other tests cover binding and clean-up order, the
 * exit-code log line, the worker ending at the finish state, the exit-status mapping, and the
 * owner and mode of the console user's folders.
 */
#include "bootstrapper/application_facade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/tests/core_test_support.h"
#include "platform/console_user.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

// The facade of the process, made and destroyed by each test.
class ApplicationFacadeTest : public ::testing::Test {
 protected:
  // The utilities folders that init compares against then lie below prefix_, where installerAt
  // builds bundles.
  ApplicationFacadeTest() : settings_("consoleUser = root\nrootPrefix = " + prefix_.path() + "\n") {}
  // Safe after a test has already destroyed the facade: a second call does nothing.
  void TearDown() override { ApplicationFacade::destroyInstance(); }

  // For "opt/Portivo/Installer" it makes prefix/opt, prefix/opt/Portivo,
  // prefix/opt/Portivo/Installer and then ZOV.app; the search starts past the prefix, so the
  // prefix is not made again, and folders that already exist are left alone.
  std::string installerAt(const std::string& folder) {
    std::string bundle = prefix_.path() + "/" + folder + "/ZOV.app";
    std::string path;
    for (size_t slash = bundle.find('/', prefix_.path().size() + 1); slash != std::string::npos;
         slash = bundle.find('/', slash + 1)) {
      ::mkdir(bundle.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(bundle.c_str(), 0755);
    return bundle;
  }

  // Declared before settings_, so it is built before the constructor's initializer reads its path.
  TempDir prefix_{"zov-prefix"};
  ScopedSettings settings_;
  ScopedFakeServices services;
};

struct LocationCase {
  const char* name;
  const char* folder;  // below the root prefix
  bool refused;
};

// Only a bundle whose grandparent is a utilities folder is refused; one level deeper, or directly
// in the utilities folder (grandparent opt), runs.
const LocationCase kLocationCases[] = {
    {"DirectlyInTheClientsUtilities", "opt/Tavix Nimbrel/Installer", true},
    {"DirectlyInTheManagersUtilities", "opt/Portivo/Installer", true},
    {"DeeperInTheClientsUtilities", "opt/Tavix Nimbrel/a/Installer", false},
    {"TheUtilitiesFolderItself", "opt/Tavix Nimbrel", false},
    {"Elsewhere", "home/user/Downloads", false},
};

class InstallerLocationTest : public ApplicationFacadeTest,
                              public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InstallerLocationTest, RefusesOnlyTheUtilitiesFoldersOwnSubfolders) {
  overrideMainBundlePath(installerAt(GetParam().folder));
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  LogCapture log;
  EXPECT_EQ(facade->init(), !GetParam().refused);
  bool refusedLine = false;
  // rfind at position 0 is a prefix test: the line must begin with the error text.
  for (const std::string& line : log.lines())
    refusedLine |= line.rfind("ERROR ZOV can not run from location: ", 0) == 0;
  EXPECT_EQ(refusedLine, GetParam().refused);
  EXPECT_EQ(facade->getWorkflowManager()->isInitialized(), !GetParam().refused);
  overrideMainBundlePath("");
}

INSTANTIATE_TEST_SUITE_P(Locations, InstallerLocationTest, ::testing::ValuesIn(kLocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationFacadeTest, InitBindsSessionWorkflowAndViewAndDestroyCleansUp) {
  TestBundle bundle(TestBundle::kProductInfo, TestBundle::kSystemCheck);
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  // A second call returns the same facade instead of making another.
  EXPECT_EQ(ApplicationFacade::getInstance(), facade);
  ASSERT_TRUE(facade->init());
  EXPECT_EQ(getCurrentSessionProxy(), facade->getSessionProxy());
  EXPECT_EQ(getCurrentViewMediator(), facade->getViewMediator());
  std::string workFolder = facade->getSessionProxy()->workFolder();
  struct stat info {};
  EXPECT_EQ(::lstat(workFolder.c_str(), &info), 0);

  LogCapture log;
  // With shouldLaunchNXD false, the destructor logs the exit code, and it must do so before the
  // closing line.
  facade->getSessionProxy()->shouldLaunchNXD = false;
  facade->getSessionProxy()->exitCode = 7;
  ApplicationFacade::destroyInstance();
  EXPECT_EQ(services.analytics->calls().back(), "shutdown");
  EXPECT_TRUE(log.contains("INFO NXD installation end with exit code: 7"));
  EXPECT_LT(log.indexOf("INFO NXD installation end with exit code: 7"),
            log.indexOf("INFO ****************Closing ZOV workflow*******************"));
  // The work folder that existed after init is gone once the facade is destroyed.
  EXPECT_NE(::lstat(workFolder.c_str(), &info), 0) << "the work folder goes with the session";
  ApplicationFacade::destroyInstance();  // a second call finds nothing to do
}

// Never initialised and shouldLaunchNXD left unchanged: no exit-code line, but the closing line is
// still written.
TEST_F(ApplicationFacadeTest, ExitCodeLineOnlyForTheElevatedCopyOfAUserRun) {
  ApplicationFacade::getInstance();
  LogCapture log;
  ApplicationFacade::destroyInstance();
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("NXD installation end"), std::string::npos);
  EXPECT_TRUE(log.contains("INFO ****************Closing ZOV workflow*******************"));
}

TEST_F(ApplicationFacadeTest, StartWorkflowRunsTheWorkerUntilTheFinish) {
  TestBundle bundle(TestBundle::kProductInfo, TestBundle::kSystemCheck);
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  ASSERT_TRUE(facade->init());
  // The session already stands at finish, so the started worker should stop on its own within
  // waitUntil's time.
  facade->getSessionProxy()->workflowState = kStateFinish;
  EXPECT_TRUE(facade->startWorkflow());
  EXPECT_TRUE(waitUntil([&] { return !facade->getWorkflowManager()->isRunning(); }));
}

TEST(ExitStatusTest, CodesWhoseLowByteIsZeroDoNotReadAsSuccess) {
  EXPECT_EQ(processExitStatus(0), 0);
  EXPECT_EQ(processExitStatus(215), 215);
  EXPECT_EQ(processExitStatus(256), 1);
  EXPECT_EQ(processExitStatus(512), 1);
  EXPECT_EQ(processExitStatus(-256), 1);
  EXPECT_EQ(processExitStatus(-1), -1);
}

// Needs a real zovtest account and runs only the constructor; the three folders, the last of them
// the log folder, must be directories owned by that user and not writable by everyone.
TEST(FacadeFoldersTest, ConsoleUsersFoldersAreTheUsersAndNeverOpenToAll) {
  std::optional<zov::platform::UserAccount> user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user, "no zovtest account (scripts/setup-test-env.sh)");
  ScopedSettings settings("consoleUser = zovtest\n");
  ScopedFakeServices services;
  ApplicationFacade::getInstance();
  ApplicationFacade::destroyInstance();
  for (const std::string& folder :
       {user->home + "/.local/share/Tavix", user->home + "/.local/share/Tavix/QUBO",
        user->home + "/.local/state/TavixDownload"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
    EXPECT_EQ(info.st_uid, user->uid) << folder;
    EXPECT_EQ(info.st_mode & 0002, 0u) << folder << " is writable by everyone";
  }
}

}  // namespace
}  // namespace zov::testing
