// The window in German and Japanese from the bundle's string tables: the texts of the chosen locale,
// access-letter marks stripped in both styles, and long texts wrapped rather than cut.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/zov_session_proxy.h"
#include "testing/temp_dir.h"
#include "ui/core/window_view_mediator.h"
#include "ui/gtk/app_controller.h"
#include "ui/gtk/main_thread_invoker.h"
#include "ui/gtk/tests/gtk_test_support.h"

namespace zov::testing {
namespace {

// The variables that can choose the locale. SetUp saves and clears each one so that only the
// LANGUAGE value it sets decides, and TearDown restores them.
constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// One locale under test: name labels the test instance and the screenshot, language goes into
// LANGUAGE, and the other fields are the texts expected on the window.
struct LocaleCase {
  const char* name;
  const char* language;  // LANGUAGE
  const char* title;
  const char* quit;
  const char* retry;
  const char* submit;
  const char* heading;
};

class LocalisedWindowTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    // Being static, gtk_init_check runs once per process, and every later test reuses that first
    // result.
    static const bool displayOpened = gtk_init_check(nullptr, nullptr) != FALSE;
    ASSERT_TRUE(displayOpened) << "the window tests need a display (they run under tests/with-xvfb.sh)";
    for (const char* name : kLocaleVariables) {
      if (const char* value = ::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    // Builds a bundle in a temporary directory, with one string table per locale under
    // Contents/Resources/Dictionary/<locale>, copied from ZOV_DICTIONARY_DIR.
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
      std::filesystem::path table = bundle_ / ("Contents/Resources/Dictionary/" + std::string(locale));
      std::filesystem::create_directories(table);
      std::filesystem::copy_file(std::string(ZOV_DICTIONARY_DIR) + "/" + locale + "/stringTable.zdct",
                                 table / "stringTable.zdct");
    }
    // Both the bundle path and LANGUAGE are set before loadDictionary, so the dictionary is loaded
    // from this bundle for this case's language.
    overrideMainBundlePath(bundle_.path());
    ::setenv("LANGUAGE", GetParam().language, 1);
    ASSERT_TRUE(session.utils.loadDictionary());
    // The mediator is bound before the controller is built on it. The controller is then
    // registered as the session's window controller.
    mediator.bind(&session, &session.utils, &session.viewHandles);
    controller = std::make_unique<AppController>(mediator, invoker);
    session.viewHandles.windowController = controller.get();
  }
  // Undoes SetUp in reverse order: the session's pointer is cleared before the controller is
  // destroyed, so the session never holds a freed controller.
  void TearDown() override {
    session.viewHandles.windowController = nullptr;
    controller.reset();
    // Drains whatever the test left queued on the main loop before the bundle path and environment
    // are reset.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    overrideMainBundlePath("");
    for (const char* name : kLocaleVariables) {
      ::unsetenv(name);
      // A variable that was unset before the test stays unset, and one that was set gets its saved
      // value back.
      if (saved_.count(name) != 0) ::setenv(name, saved_[name].c_str(), 1);
    }
  }

  GtkWidget* w(const char* id) { return controller->widget(id); }
  std::string buttonLabel(const char* id) { return gtk_button_get_label(GTK_BUTTON(w(id))); }
  // True when the widget's allocated height is at least the minimum height it needs at its
  // allocated width, i.e. its text is not cut. For example, a label given 300 px wide that needs
  // 60 px high at that width fails when it is allocated only 20. The main loop is served first
  // until the width exceeds 1, because before layout the allocation is not real.
  bool fits(const char* id) {
    GtkAllocation allocation;
    serveMainLoopUntil([&] {
      gtk_widget_get_allocation(w(id), &allocation);
      return allocation.width > 1;
    });
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height_for_width(w(id), allocation.width, &minimum, &natural);
    return allocation.height >= minimum;
  }

  TempDir bundle_{"zov-ui-bundle"};
  std::map<std::string, std::string> saved_;
  ZOVSessionProxy session;
  WindowViewMediator mediator;
  MainThreadInvoker invoker;
  std::unique_ptr<AppController> controller;
};

TEST_P(LocalisedWindowTest, ShowsTheLocalesTextsWithoutAccessMarks) {
  const LocaleCase& c = GetParam();
  EXPECT_EQ(std::string(gtk_window_get_title(controller->window())), c.title);
  EXPECT_EQ(buttonLabel("quitButton"), c.quit);
  EXPECT_EQ(buttonLabel("retryButton"), c.retry);
  EXPECT_EQ(buttonLabel("authDialogSubmitButton"), c.submit);

  std::string message = session.utils.getLocalizedString(
      "$$$/ZOV/AnotherMSIRunning=Another installer is currently running, which must be closed before "
      "installing this product. Please close other installers.");
  // Three copies joined by spaces, so the text is more than three times as long as the lookup.
  message += " " + message + " " + message;  // longer than one line in every language
  // Called from a separate thread, as the workflow would call it, while this thread serves the
  // main loop so that work the mediator hands to the main thread can run.
  ASSERT_TRUE(runOnWorkflowThread([&] { mediator.enableWarningErrorScreen(message, true); }));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(w("pctLabel")))), c.heading);
  EXPECT_TRUE(fits("errorMessageLabel")) << "the message wraps instead of being cut";
  EXPECT_TRUE(fits("pctLabel"));
  // Saves the screenshot as window-German or window-Japanese.
  EXPECT_TRUE(saveScreenshot(std::string("window-") + c.name));
}

// The lambda names each instance after LocaleCase::name, for example
// Locales/LocalisedWindowTest.ShowsTheLocalesTextsWithoutAccessMarks/German.
INSTANTIATE_TEST_SUITE_P(Locales, LocalisedWindowTest,
                         ::testing::Values(LocaleCase{"German", "de", "Tavix-Installationsprogramm",
                                                      "Abbrechen", "Wiederholen", "Weiter",
                                                      "Folgende Probleme sind aufgetreten"},
                                           LocaleCase{"Japanese", "ja", "Tavix インストーラー", "キャンセル",
                                                      "再試行", "続行", "次の問題が発生しました"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zov::testing
