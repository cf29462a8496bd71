// The window run's answers when there is no window: each screen is answered as a user who quits would,
// and its message is printed once.

#include "bootstrapper/services/windowless_view_mediator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/zov_session_proxy.h"

namespace zov::testing {
namespace {

// One screen scenario: whether the session is silent, the calls made on the view, the pending
// action expected afterwards and the exact text expected in the messages file.
struct WindowlessCase {
  const char* name;
  bool silent;
  std::function<void(ViewMediator&)> show;
  int32_t expectedAction;
  std::string expectedPrinted;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const WindowlessCase& c, std::ostream* os) { *os << c.name; }

class WindowlessViewMediatorTest : public ::testing::TestWithParam<WindowlessCase> {
 protected:
  // Flushes and rewinds the temporary file, then reads it to the end, so the result holds
  // everything the view printed.
  std::string printed() {
    std::fflush(messages_);
    std::rewind(messages_);
    std::string text;
    for (int c = std::fgetc(messages_); c != EOF; c = std::fgetc(messages_)) text += static_cast<char>(c);
    return text;
  }
  ~WindowlessViewMediatorTest() override { std::fclose(messages_); }

  ScopedFakeServices services_;
  ZOVSessionProxy session_;
  // std::tmpfile may return null, which the test asserts against before using the file.
  std::FILE* messages_ = std::tmpfile();
};

TEST_P(WindowlessViewMediatorTest, AnswersAsAUserWhoQuits) {
  const WindowlessCase& c = GetParam();
  ASSERT_NE(messages_, nullptr);
  WindowlessViewMediator view(messages_);
  // Binds to the session's own utils and view handles, so localised texts are those of this
  // session.
  view.bind(&session_, &session_.utils, &session_.viewHandles);
  // Set after bind, because silent() reads the session's flag at each call, not at bind time.
  session_.silent = c.silent;
  c.show(view);
  EXPECT_EQ(session_.userAnswer.pendingAction(), c.expectedAction);
  EXPECT_EQ(printed(), c.expectedPrinted);
}

// Must equal what the session's utils return for code 206's key, or the title would not count as
// the offline notice.
const char* const kOffline = "Please connect to internet, then try again.";

// The last argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowlessViewMediatorTest,
    ::testing::Values(
        WindowlessCase{"FatalError", false,
                       [](ViewMediator& v) { v.enableFatalErrorScreen("fatal (Error code: 213)", true); },
                       kActionQuitRequested, "fatal (Error code: 213)\n"},
        WindowlessCase{"WarningWithRetry", false,
                       [](ViewMediator& v) { v.enableWarningErrorScreen("busy (Error code: 207)", true); },
                       kActionQuitRequested, "busy (Error code: 207)\n"},
        WindowlessCase{
            "WarningWithoutRetryWouldWaitForEver", false,
            [](ViewMediator& v) { v.enableWarningErrorScreen("another installer (Error code: 81)", false); },
            kActionQuitRequested, "another installer (Error code: 81)\n"},
        WindowlessCase{"OfflineNoticeWouldRetryForEver", false,
                       [](ViewMediator& v) { v.updateProgressTitle(kOffline); }, kActionQuitRequested,
                       std::string(kOffline) + "\n"},
        WindowlessCase{"OtherTitlesAreNoQuestion", false,
                       [](ViewMediator& v) { v.updateProgressTitle("Downloading Nimbrel desktop"); },
                       kActionNone, ""},
        WindowlessCase{"RepeatedWarningIsPrintedOnce", false,
                       [](ViewMediator& v) {
                         // The second identical call prints nothing, and the pending action is
                         // still the quit request.
                         v.enableWarningErrorScreen("another installer (Error code: 81)", false);
                         v.enableWarningErrorScreen("another installer (Error code: 81)", false);
                       },
                       kActionQuitRequested, "another installer (Error code: 81)\n"},
        WindowlessCase{"SilentRunShowsNothing", true,
                       [](ViewMediator& v) { v.enableFatalErrorScreen("fatal", true); }, kActionNone, ""},
        WindowlessCase{"QuitConfirmationIsConfirmed", false,
                       [](ViewMediator& v) { v.showConfirmatinoDialogForQuit(); }, kActionQuitConfirmed, ""},
        WindowlessCase{"ProxySheetIsCancelled", false,
                       [](ViewMediator& v) { v.showProxyDialog("t", "u", "p"); }, kActionProxyDialogCancelled,
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::testing
