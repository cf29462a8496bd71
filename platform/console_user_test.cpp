/*
 * Tests account lookup by id and by name, and the order in which consoleUser picks its source when
 * run as root. Each parameter row sets the consoleUser setting and the PKEXEC_UID and SUDO_UID
 * variables through scoped guards. The guards restore the previous values afterwards, so rows do
 * not leak into one another.
 */
#include "platform/console_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace zov::platform {
namespace {

using zov::testing::ScopedSettings;

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before it is changed, because the pointer getenv
    // returns may not survive setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before stays unset afterwards instead of being set to an empty
    // value.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the caller's name must outlive the guard; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LookupUser, FindsRootByIdAndName) {
  auto byId = lookupUser(uid_t{0});
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->name, "root");
  auto byName = lookupUser(std::string("root"));
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->uid, 0u);
  // An unknown name gives nullopt rather than a default account.
  EXPECT_FALSE(lookupUser(std::string("no-such-user-zov")));
}

struct ConsoleCase {
  const char* name;
  const char* settingValue;  // consoleUser setting, or null
  const char* pkexecUid;
  const char* sudoUid;
  uid_t expectedUid;
};

class ConsoleUserAsRoot : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  void SetUp() override {
    // The environment variables are only read when the real uid is 0, and every row except the
    // last expects uid 65534 to exist.
    ZOV_REQUIRE(::getuid() == 0, "needs root");
    ZOV_REQUIRE(lookupUser(uid_t{65534}), "needs the nobody account");
  }
};

TEST_P(ConsoleUserAsRoot, ResolvesInOrder) {
  const ConsoleCase& c = GetParam();
  // Rows without a setting get empty settings text, so the setting does not decide.
  ScopedSettings settings(c.settingValue ? std::string("consoleUser=") + c.settingValue + "\n" : "");
  ScopedEnv pkexec("PKEXEC_UID", c.pkexecUid);
  ScopedEnv sudo("SUDO_UID", c.sudoUid);
  auto user = consoleUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, c.expectedUid);
}

// SettingByName sets both variables to 0 and still expects 65534, showing that the setting wins.
// In GarbageUidSkipped, "12abc" fails to parse, so SUDO_UID decides.
INSTANTIATE_TEST_SUITE_P(
    Order, ConsoleUserAsRoot,
    ::testing::Values(ConsoleCase{"SettingByName", "nobody", "0", "0", 65534},
                      ConsoleCase{"SettingByUid", "65534", nullptr, nullptr, 65534},
                      ConsoleCase{"PkexecBeforeSudo", nullptr, "65534", "0", 65534},
                      ConsoleCase{"SudoWhenNoPkexec", nullptr, nullptr, "65534", 65534},
                      ConsoleCase{"GarbageUidSkipped", nullptr, "12abc", "65534", 65534},
                      ConsoleCase{"RealUidLast", nullptr, nullptr, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::platform
