// A run that cannot open a window answers, through the window interface, like a user who quits and
// prints the screens' messages.

#include "ui/core/windowless_controller.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bootstrapper/zov_session_proxy.h"
#include "ui/core/window_view_mediator.h"

namespace {

// Deleter for the unique_ptr that owns the temporary message file, so the file is closed when the
// fixture goes away.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

// One row per screen: the calls to make, the pending action and quit flag the session must hold
// afterwards, and the exact text printed.
struct WindowlessCase {
  const char* name;
  std::function<void(WindowController&)> show;
  int32_t answer;
  bool quitConfirmed;
  const char* printed;
};

class WindowlessControllerTest : public ::testing::TestWithParam<WindowlessCase> {
 protected:
  // Binds the facade mediator to the fake session before each test, since the windowless
  // controller's constructor takes session, utils and view handles from it.
  void SetUp() override { mediator.bind(&session, &session.utils, &session.viewHandles); }

  // Reads back everything written so far. The controller writes through the same FILE, so the data
  // is flushed and the file rewound before reading from its start to EOF.
  std::string printed() {
    std::fflush(messages.get());
    std::rewind(messages.get());
    std::string text;
    for (int c = std::fgetc(messages.get()); c != EOF; c = std::fgetc(messages.get()))
      text += static_cast<char>(c);
    return text;
  }

  ZOVSessionProxy session;
  WindowViewMediator mediator;
  // An anonymous temporary file, removed when closed, receives the printed messages in place of
  // standard error.
  std::unique_ptr<FILE, FileClose> messages{std::tmpfile()};
};

TEST_P(WindowlessControllerTest, AnswersLikeAUserWhoQuits) {
  WindowlessController windowless(mediator, messages.get());
  // The calls go through the base interface, as the facade makes them.
  GetParam().show(windowless);
  EXPECT_EQ(session.userAnswer.pendingAction(), GetParam().answer);
  EXPECT_EQ(session.quitConfirmed.load(), GetParam().quitConfirmed);
  EXPECT_EQ(printed(), GetParam().printed);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowlessControllerTest,
    ::testing::Values(
        WindowlessCase{"FatalErrorQuits",
                       [](WindowController& w) { w.enableFatalErrorScreen("It broke.", true); },
                       kActionQuitRequested, false, "It broke.\n"},
        WindowlessCase{"WarningWithRetryQuits",
                       [](WindowController& w) { w.enableWarningErrorScreen("Offline.", true); },
                       kActionQuitRequested, false, "Offline.\n"},
        // Nobody would ever take the cause away: quit, and print the repeated message once.
        WindowlessCase{"WarningWithoutRetryQuitsAndPrintsOnce",
                       [](WindowController& w) {
                         // Two identical calls, yet the expected output holds the message once.
                         w.enableWarningErrorScreen("Locked.", false);
                         w.enableWarningErrorScreen("Locked.", false);
                       },
                       kActionQuitRequested, false, "Locked.\n"},
        WindowlessCase{"QuitIsConfirmed", [](WindowController& w) { w.showConfirmatinoDialogForQuit(); },
                       kActionQuitConfirmed, true, ""},
        WindowlessCase{"ProxySheetIsCancelled", [](WindowController& w) { w.showProxyDialog("T", "U", "P"); },
                       kActionProxyDialogCancelled, false, ""},
        WindowlessCase{"ProgressIsSilent",
                       [](WindowController& w) {
                         // Progress calls and closeUI neither answer nor print, so the session
                         // keeps kActionNone and nothing is written.
                         w.enableProgressScreen("Initializing Installer", true);
                         w.updateProgressTitle("Launching");
                         w.updateProgressPercent(50);
                         w.enableQuitButton(true);
                         w.closeUI();
                       },
                       kActionNone, false, ""}),
    [](const ::testing::TestParamInfo<WindowlessCase>& info) { return info.param.name; });

}  // namespace
