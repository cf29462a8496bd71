// The installer program chooses its dictionary from the locale variables it is started with: a copy
// of the built bundle, run silently as root for the zovtest account, names the locale and the file it
// read in ZOV.log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_user.h"
#include "testing/lock_key_folder.h"
#include "testing/services/nginx_server.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

extern char** environ;

namespace zov::testing {
namespace {

// Runs `argv` with the parent's environment minus the locale variables plus `extra`; its exit
// status, or -1 when it did not end within a minute (it is then killed).
int runWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "LANGUAGE" || name == "LANG" || name.rfind("LC_", 0) == 0) continue;
    environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  for (const std::string& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
  variables.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

class ZovLocaleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "the installer's root copy needs root");
    user_ = zov::platform::lookupUser("zovtest");
    ZOV_REQUIRE(user_.has_value(), "no zovtest account (scripts/setup-test-env.sh)");
    settings_ = std::make_unique<ScopedSettings>("consoleUser = zovtest\nrootPrefix = " + (work_ / "root") +
                                                 "\nlockKeyFolder = " + lockDir_.path() +
                                                 "\nlauncherSemaphore = /zov-l10n-" + std::to_string(::getpid()) + "\n");
    // A copy of the built bundle whose package service answers every request with 404.
    runCommandOrThrow({"cp", "-a", builtBundle(), work_.path() + "/"});
    NginxOptions options;
    options.documentRoot = emptySite_.path();
    service_ = std::make_unique<NginxServer>(options);
    const std::string productInfo = work_ / "ZOV.app/Contents/Resources/productInfo.xml";
    std::string text = readFile(productInfo);
    const size_t open = text.find("<packageserviceurl>") + std::string("<packageserviceurl>").size();
    text.replace(open, text.find("</packageserviceurl>") - open, service_->httpUrl() + "/applications");
    writeFile(productInfo, text);
    logPath_ = user_->home + "/.local/state/TavixDownload/ZOV.log";
  }

  static std::string builtBundle() {
    const std::string executable = ZOV_EXECUTABLE;
    return executable.substr(0, executable.size() - std::string("/Contents/MacOS/ZOV").size());
  }
  std::string table(const std::string& locale) const {
    return work_ / ("ZOV.app/Contents/Resources/Dictionary/" + locale + "/stringTable.zdct");
  }
  // Runs the bundle's installer silently with the given locale variables; true when ZOV.log then names
  // `locale` and its table.
  bool runChooses(const std::vector<std::string>& variables, const std::string& locale) {
    const int status = runWithEnvironment({work_ / "ZOV.app/Contents/MacOS/ZOV", "--mode=silent"}, variables);
    EXPECT_NE(status, -1) << "the installer did not end";
    return readFile(logPath_).find("UI locale " + locale + ": dictionary " + table(locale)) != std::string::npos;
  }

  TempDir work_{"zov-l10n-process"};
  TempDir emptySite_{"zov-l10n-site"};
  LockKeyFolder lockDir_;
  std::unique_ptr<NginxServer> service_;
  std::optional<zov::platform::UserAccount> user_;
  std::unique_ptr<ScopedSettings> settings_;
  std::string logPath_;
};

TEST_F(ZovLocaleProcessTest, GermanFirstReadsTheGermanTable) {
  EXPECT_TRUE(runChooses({"LANGUAGE=de:en", "LANG=de_DE.UTF-8"}, "de_DE"));
}

TEST_F(ZovLocaleProcessTest, UnknownLanguageFallsBackToEnglish) {
  EXPECT_TRUE(runChooses({"LANGUAGE=xx"}, "en_US"));
}

}  // namespace
}  // namespace zov::testing
