// The installer end to end with stored proxy credentials: the console user's store holds a proxy user
// name and password written by the independent writer; a silent run of the real executable reads them
// and downloads the applications XML and the engine through tinyproxy, which demands exactly those
// credentials (BasicAuth).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "platform/console_user.h"
#include "secure_store/tests/store_fixture.h"
#include "testing/lock_key_folder.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace {

namespace fs = std::filesystem;
using zov::testing::TempDir;

// Makes `relative` below the user's home, each missing folder 0700 and the user's.
std::string makeUserFolders(const zov::platform::UserAccount& user, const std::string& relative) {
  // Starts at the home folder and appends each component of `relative`; ".local/share/Tavix/QUBO"
  // gives four folders.
  std::string path = user.home;
  for (const auto& part : fs::path(relative)) {
    path += "/" + part.string();
    // Only a folder this call created is chowned. A folder that already exists keeps its owner and
    // mode.
    if (::mkdir(path.c_str(), 0700) == 0) {
      EXPECT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
    }
  }
  return path;
}

struct ProxyCase {
  const char* name;
  const char* storedPassword;  // what the store holds; the proxy wants "Stored-Pass.7"
  // Whether the silent run is expected to exit 0 and download through the proxy.
  bool succeeds;
};

// Both runs use the one store of the console user, so they run one after the other in this test.
void runWithStoredPassword(const ProxyCase& c, const zov::platform::UserAccount* user) {
  SCOPED_TRACE(c.name);

  TempDir work("zov-store-e2e");
  // Gives group and others read and search access to the work folder.
  fs::permissions(work.path(), fs::perms(0755));
  zov::testing::LockKeyFolder locks;
  // The proxy accepts only this user name and password.
  const std::string proxyUser = "store-user", proxyPassword = "Stored-Pass.7";
  zov::testing::TinyproxyServer proxy({proxyUser, proxyPassword, "", zov::testing::kDefaultServiceLifetime});

  const std::string folder = makeUserFolders(*user, ".local/share/Tavix/QUBO");
  const std::string db = folder + "/zor.db";
  ::unlink(db.c_str());
  // The user name is written in writer mode key1 and the password in key2, so the run reads one
  // value of each mode.
  zor::testing::writeWithPython(db, user->name,
                                {{"QUBO", "ProxyCredentials", "ProxyUsername", proxyUser, "key1"},
                                 {"QUBO", "ProxyCredentials", "ProxyPassword", c.storedPassword, "key2"}});
  // The writer runs as this process. Ownership and mode 0600 hand the file to the console user
  // whose store the installer reads.
  ASSERT_EQ(::chown(db.c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::chmod(db.c_str(), 0600), 0);
  // From here on, the store file is removed however the function returns.
  struct Cleanup {
    std::string db;
    ~Cleanup() { ::unlink(db.c_str()); }
  } cleanup{db};

  zov::demo::DemoServiceOptions options;
  options.enginePath = ZOV_DEMO_ENGINE;
  options.clientPath = ZOV_DEMO_CLIENT;
  zov::demo::DemoPackageService service(options);
  const std::string settings = work / "zov.conf";
  // The installer is pointed at the proxy through httpsProxy with an empty noProxy, and it reads
  // the store of consoleUser. systemctl is /bin/true, and the launcher semaphore is named after
  // this case's work folder.
  zov::demo::writeSettingsFile(settings,
                               {{"rootPrefix", work / "root"},
                                {"lockKeyFolder", locks.path()},
                                {"caFile", service.tlsAuthority()},
                                {"signingTrustAnchor", service.signingAnchor()},
                                {"demoClientRecord", work / "launches.log"},
                                {"systemctlPath", "/bin/true"},
                                {"launcherSemaphore", "/" + fs::path(work.path()).filename().string()},
                                {"consoleUser", user->name},
                                {"httpsProxy", proxy.url()},
                                {"noProxy", ""}});
  // Three parent_path steps up from the executable give the folder the installer bundle is made
  // from.
  const std::string built = fs::path(ZOV_EXECUTABLE).parent_path().parent_path().parent_path();
  zov::demo::InstallerRunOptions run;
  run.executable =
      zov::demo::InstallerBundle::make(built, work / "run", service.packageServiceUrl()).executable;
  run.arguments = {"--mode=silent"};
  run.settingsPath = settings;
  // The run is allowed up to 240 seconds.
  run.timeout = std::chrono::seconds(240);
  const auto result = zov::demo::runInstaller(run);
  const std::string log = proxy.log();
  // With the right password, both the applications list and the engine asset must come through the
  // proxy. With the wrong one, the run must fail with no applications request recorded by the
  // service.
  if (c.succeeds) {
    EXPECT_EQ(result.exitStatus, 0) << result.standardError << "\n--- proxy log\n" << log;
    EXPECT_FALSE(service.requests(zov::demo::DemoPackageService::kApplicationsPath).empty());
    EXPECT_FALSE(service.requests("/nblbs/asset.zip").empty()) << "the engine came through the proxy";
  } else {
    EXPECT_NE(result.exitStatus, 0) << "the proxy refused the wrong password";
    EXPECT_TRUE(service.requests(zov::demo::DemoPackageService::kApplicationsPath).empty());
  }
  // Both cases must reach the proxy with a CONNECT, which shows the installer used the proxy even
  // when the run failed.
  EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
  // The run only reads the store, so both rows remain; rowCount returns the count as text.
  EXPECT_EQ(zor::testing::rowCount(db), "2") << "the stored credentials stay";
}

TEST(StoredProxyCredentials, SilentRunDownloadsThroughAProxyThatWantsTheStoredCredentials) {
  ZOV_REQUIRE(::geteuid() == 0, "the installer's root copy needs root");
  const auto user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user.has_value(), "no zovtest account (scripts/setup-test-env.sh)");
  for (const ProxyCase& c : {ProxyCase{"RightPassword", "Stored-Pass.7", true},
                             ProxyCase{"WrongPassword", "not-the-password", false}}) {
    // &*user passes the account held in the optional, whose presence was checked above.
    runWithStoredPassword(c, &*user);
  }
}

}  // namespace
