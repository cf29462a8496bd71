// Opening a web address: only http and https, with the address as one argument, run as the console
// user. The opener is a recording script named by the xdgOpenPath setting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/zov_utils.h"
#include "platform/console_user.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

class OpenUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "runs the opener as another user");
    user_ = zov::platform::lookupUser("zovtest");
    ZOV_REQUIRE(user_.has_value(), "no zovtest account (scripts/setup-test-env.sh)");
    ASSERT_EQ(::chown(folder_.path().c_str(), user_->uid, user_->gid), 0);
    writeFile(folder_ / "opener", "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(id -un)\" \"$#\" \"$1\" >> \"$(dirname \"$0\")/opened\"\n",
              0755);
    settings_ = std::make_unique<ScopedSettings>("consoleUser = zovtest\nxdgOpenPath = " + (folder_ / "opener") + "\n");
  }

  // The lines the opener recorded once there are `count` of them (waits up to a minute).
  std::string opened(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = readFile(folder_ / "opened");
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  TempDir folder_{"zov-open-url"};
  std::optional<zov::platform::UserAccount> user_;
  std::unique_ptr<ScopedSettings> settings_;
  LogCapture log_;
};

TEST_F(OpenUrlTest, OnlyWebAddressesOpenAsTheConsoleUserWithOneArgument) {
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "httpx://a", "-h",
                              "http:/no-slashes", ""}) {
    openURL(refused);
    EXPECT_TRUE(log_.contains(std::string("WARN Not opening ") + refused +
                              ": only http and https addresses are opened."))
        << refused;
  }
  openURL("https://www.tavixnimbrel.io/support?a=1&b=$(id) x");
  openURL("HTTP://example.com/");
  const std::string text = opened(2);
  EXPECT_NE(text.find("zovtest|1|https://www.tavixnimbrel.io/support?a=1&b=$(id) x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("zovtest|1|HTTP://example.com/\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
}  // namespace zov::testing
