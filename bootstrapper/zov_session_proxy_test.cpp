/*
 * Exercises a session's lifecycle: the defaults without init, the private work folder that init
 * makes and the destructor removes, which applications XML the destructor deletes by launch mode
 * and location, and whether proxy credentials read on one thread ever mix two writes from another.
 * Each session sits in its own block so that its destructor runs before the filesystem is checked.
 */
#include "bootstrapper/zov_session_proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

bool exists(const std::string& path) {
  // lstat does not follow a final symbolic link, so a leftover link still counts as present.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(ZOVSessionProxyTest, DefaultsOfANewSession) {
  ZOVSessionProxy session;
  EXPECT_EQ(session.workflowState.load(), 0);
  EXPECT_TRUE(session.shouldLaunchNXD.load());
  EXPECT_TRUE(session.quitNeedsConfirmation.load());
  EXPECT_EQ(session.launchMode.load(), kLaunchModeLegacy);
  EXPECT_EQ(session.exitCode.load(), 0);
  EXPECT_GT(session.startTime.load(), 0);
  EXPECT_EQ(session.workFolder(), "");
  EXPECT_EQ(session.proxyUserName(), "");
}

TEST(ZOVSessionProxyTest, InitMakesAPrivateWorkFolderThatGoesWithTheSession) {
  ScopedFakeServices services;
  std::string folder;
  {
    ZOVSessionProxy session;
    ASSERT_TRUE(session.init()) << "a missing dictionary does not stop the installer";
    folder = session.workFolder();
    EXPECT_EQ(folder.rfind("/tmp/", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the permission bits are compared, so the folder must be exactly owner read, write and
    // search.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_NE(session.pimHelper.load(), nullptr);
    EXPECT_NE(session.helperBridge, nullptr);
    writeFile(folder + "/applications.xml", "<applications/>");
    // In the default legacy mode this file is deleted first and the folder after it, so the check
    // below sees neither.
    session.setApplicationsXmlPath(folder + "/applications.xml");
  }
  EXPECT_FALSE(exists(folder));
}

struct ApplicationsXmlCase {
  const char* name;
  int32_t launchMode;
  bool insideWorkFolder;
  bool deleted;
};

// Only a legacy or self-update run with the file inside its own folder deletes it; an ESD run, or
// any file outside the folder, leaves it in place.
const ApplicationsXmlCase kApplicationsXmlCases[] = {
    {"LegacyDownloadIsDeleted", kLaunchModeLegacy, true, true},
    {"SelfUpdateDownloadIsDeleted", kLaunchModeSelfUpdate, true, true},
    {"EsdFileBesideTheBundleStays", kLaunchModeEsd, false, false},
    {"PeerNamedFileOfASelfUpdateStays", kLaunchModeSelfUpdate, false, false},
    {"PeerNamedFileOfALegacyRunStays", kLaunchModeLegacy, false, false},
};

class ApplicationsXmlCleanupTest : public ::testing::TestWithParam<ApplicationsXmlCase> {};

TEST_P(ApplicationsXmlCleanupTest, OnlyTheRunsOwnDownloadIsDeleted) {
  const ApplicationsXmlCase& c = GetParam();
  ScopedFakeServices services;
  TempDir outside;
  std::string path;
  {
    ZOVSessionProxy session;
    ASSERT_TRUE(session.init());
    session.launchMode = c.launchMode;
    // The outside file lives in a separate temporary directory, so removing the work folder cannot
    // reach it.
    path = c.insideWorkFolder ? session.workFolder() + "/applications.xml" : outside / "ApplicationInfo.xml";
    writeFile(path, "<applications/>");
    session.setApplicationsXmlPath(path);
  }
  EXPECT_EQ(!exists(path), c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Runs, ApplicationsXmlCleanupTest, ::testing::ValuesIn(kApplicationsXmlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZOVSessionProxyTest, PathThatClimbsOutOfTheWorkFolderIsLeftAlone) {
  ScopedFakeServices services;
  TempDir outside;
  std::string victim = outside / "victim.xml";
  if (victim.rfind("/tmp/", 0) != 0) GTEST_SKIP() << "the climbing path is built from /tmp";
  writeFile(victim, "keep");
  {
    ZOVSessionProxy session;
    ASSERT_TRUE(session.init());
    // substr(5) drops the leading "/tmp/". With work folder "/tmp/G" and victim
    // "/tmp/d/victim.xml" this gives "/tmp/G/../d/victim.xml", which names the victim but is
    // refused because of its "/../" segment.
    session.setApplicationsXmlPath(session.workFolder() + "/../" + victim.substr(5));
  }
  EXPECT_TRUE(exists(victim));
}

TEST(ZOVSessionProxyTest, CredentialsAreAlwaysReadAsTheirPair) {
  ZOVSessionProxy session;
  session.setProxyCredentials("userA", "passwordA");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The writer alternates two pairs of different lengths and stops once the reader is done, so
    // an unguarded read would likely mix them.
    for (int i = 0; i < 20000 && !stop; ++i) {
      if (i % 2 == 0) {
        session.setProxyCredentials("userB-with-a-longer-name", "passwordB-with-a-longer-secret");
      } else {
        session.setProxyCredentials("userA", "passwordA");
      }
    }
  });
  int mismatches = 0;
  for (int i = 0; i < 20000; ++i) {
    ProxyCredentials credentials = session.proxyCredentials();
    bool pairA = credentials.userName == "userA" && credentials.password == "passwordA";
    bool pairB = credentials.userName == "userB-with-a-longer-name" &&
                 credentials.password == "passwordB-with-a-longer-secret";
    // A user name paired with the other pair's password counts as a torn read.
    if (!pairA && !pairB) ++mismatches;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zov::testing
