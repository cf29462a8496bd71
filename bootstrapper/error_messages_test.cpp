/*
 * Checks the screen that WorkflowManager::showErrorForCode puts up for each exit code, using a
 * recording view that turns each window call into a string such as "fatal:<text> (Error code:
 * N):link". Each test sets session.exitCode and calls showErrorForCode with its recoverable and
 * retry flags. The fatal and warning helpers build the expected strings, so the English default
 * after a key's first '=' is what the view records. It also covers codes 0, 206, a recoverable 212
 * and 21, the version-placeholder replacement, and the localized-string fallback when no
 * dictionary is present.
 */
#include "bootstrapper/error_messages.h"

#include <gtest/gtest.h>

#include <ostream>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

// Texts shared by several codes: 201 and 213 both use kDownloadError, 4, 72 and 73 use
// kFilesProblem, 42 and 48 use kFileAccessInstall. The split literals only join, with no added
// blanks.
const char* const kDownloadError =
    "There seems to be a problem with the download process. For troubleshooting tips, please visit our "
    "customer "
    "support page.";
const char* const kFilesProblem =
    "There seems to be a problem with the downloaded file(s). For troubleshooting tips, please visit our "
    "customer "
    "support page.";
const char* const kFileAccessInstall =
    "Installer was unable to access a critical file/directory. Please try installing again.";
const char* const kAnotherInstaller =
    "Another installer is currently running, which must be closed before installing this product. Please "
    "close "
    "other installers.";
const char* const kInstallFailed = "Nimbrel desktop failed to install.";

// One row per code. recoverable and retry go straight to showErrorForCode, and expectedCall is the
// single call the view must record.
struct MessageCase {
  const char* name;
  int32_t code;
  bool recoverable;
  bool retry;
  std::string expectedCall;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Builds the recorded form of a fatal screen: the message, the kErrorCodeSuffixKey suffix with the
// code in decimal, then the support-link flag. For example, fatal(kInstallFailed, -1, false) ends
// in "(Error code: -1):nolink".
std::string fatal(const std::string& text, int code, bool link) {
  return "fatal:" + text + " (Error code: " + std::to_string(code) + ")" + (link ? ":link" : ":nolink");
}
// The same layout for a recoverable warning, where the last flag is the retry button instead of
// the support link.
std::string warning(const std::string& text, int code, bool retry) {
  return "warning:" + text + " (Error code: " + std::to_string(code) + ")" + (retry ? ":retry" : ":noretry");
}

// A recoverable row expects a warning carrying its retry flag (81, 87, 82, 86, 500). Any other row
// expects a fatal screen whose link flag is the code's supportLink. Codes 1, -1 and 500 have no
// entry of their own, so they show the generic failure text with their own code in the suffix.
const MessageCase kMessageCases[] = {
    {"DownloadErrorWithLink", 201, false, false, fatal(kDownloadError, 201, true)},
    {"InvalidUrlSharesDownloadError", 213, false, false, fatal(kDownloadError, 213, true)},
    {"Code4ShowsFilesProblem", 4, false, false, fatal(kFilesProblem, 4, true)},
    {"Code72LikeCode4", 72, false, false, fatal(kFilesProblem, 72, true)},
    {"Code73LikeCode4", 73, false, false, fatal(kFilesProblem, 73, true)},
    {"FileAccessDuringDownload", 204, false, false,
     fatal("There seems to be a problem accessing a critical file/directory during download. For "
           "troubleshooting "
           "tips, please visit our customer support page.",
           204, true)},
    {"ServerWithoutLink", 207, false, false,
     fatal("The server is not responding currently. Please try after some time.", 207, false)},
    {"DiskSpaceDuringDownloadHasLink", 208, false, false,
     fatal(
         "There seems to be a problem with the download due to limited disk space. For troubleshooting tips, "
         "please visit our customer support page.",
         208, true)},
    {"PermissionTypoKept", 209, false, false,
     fatal("You do not have permission to download a file on this system.", 209, false)},
    {"ProxyNotRecoverableKeepsDoubleBlank", 212, false, false,
     fatal("Download cannot proceed without successful proxy authentication. Please provide valid proxy "
           "credentials  "
           "to continue.",
           212, false)},
    {"CaseSensitive", 22, false, false,
     fatal("Installation on case-sensitive volumes is not supported. Please choose a different volume for "
           "installation.",
           22, false)},
    {"DiskSpace", 23, false, false,
     fatal("Insufficient hard disk space. Please free up some more space and try again.", 23, false)},
    {"Admin", 24, false, false,
     fatal("Administrator privileges are required to continue with the installation.", 24, false)},
    {"EngineNotLoaded", 42, false, false, fatal(kFileAccessInstall, 42, false)},
    {"ApplicationsXmlUnreadable", 48, false, false, fatal(kFileAccessInstall, 48, false)},
    {"CopyFailed", 43, false, false,
     fatal("Installer was unable to copy a critical file/directory. Please try installing again.", 43,
           false)},
    {"CreateFailed", 44, false, false,
     fatal("Installer was unable to create a critical file/directory. Please try installing again.", 44,
           false)},
    {"NetworkDrive", 71, false, false,
     fatal("This application cannot be run from a network drive. Please copy it to a local folder and "
           "re-launch it.",
           71, false)},
    {"LockWarningWithoutRetry", 81, true, false, warning(kAnotherInstaller, 81, false)},
    {"Code87LikeCode81", 87, true, true, warning(kAnotherInstaller, 87, true)},
    {"ManagerRunning", 82, true, false,
     warning(
         "Portivo is currently running, which must be closed before installing this product. Please close or "
         "wait for it to complete.",
         82, false)},
    {"NotifierRunning", 85, false, false,
     fatal(
         "Portivo Notifier is currently running, which must be closed before installing this product. Please "
         "close or wait for it to complete.",
         85, false)},
    {"ClientRunningMissingBlankKept", 86, true, true,
     warning(
         "Another version of Nimbrel desktop is currently running.To continue, please quit that instance and "
         "click retry.",
         86, true)},
    {"BrowserPlugin", 88, false, false,
     fatal("Please close Internet Browsers and relaunch Nimbrel desktop installer to complete your update",
           88, false)},
    {"ManagerInformationMissingIsGeneric", 1, false, false, fatal(kInstallFailed, 1, false)},
    {"NegativeCodeIsGenericWithItsSuffix", -1, false, false, fatal(kInstallFailed, -1, false)},
    {"UnlistedCodeIsGeneric", 500, true, true, warning(kInstallFailed, 500, true)},
};

// Shared fixture for the code tests. ScopedFakeServices is declared first, so it is built before
// the other members and destroyed after them.
class ErrorMessageTest : public ::testing::TestWithParam<MessageCase> {
 protected:
  void SetUp() override {
    // The view records through the session's own utils and handles, so its strings use the same
    // localisation as the workflow.
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    // init may already draw on the window; clearing makes each test count only the calls it causes
    // itself.
    view.clear();
  }
  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
};

// Every listed code must produce exactly one window call, matched as a whole string.
TEST_P(ErrorMessageTest, ShowsTheCodesScreen) {
  const MessageCase& c = GetParam();
  session.exitCode = c.code;
  workflow.showErrorForCode(c.recoverable, c.retry);
  ASSERT_EQ(view.calls().size(), 1u);
  EXPECT_EQ(view.calls()[0], c.expectedCall);
}

// Row names become test names, so each one must be a valid gtest identifier and unique within the
// table.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorMessageTest, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ErrorScreenTest = ErrorMessageTest;

// Exit code 0 is success: no screen at all, whatever the flags.
TEST_F(ErrorScreenTest, CodeZeroShowsNothing) {
  session.exitCode = 0;
  workflow.showErrorForCode(false, false);
  EXPECT_TRUE(view.calls().empty());
}

// Code 206 is checked under all four flag combinations. The notice flag is reset on each pass,
// which proves that each call sets it again.
TEST_F(ErrorScreenTest, NetworkUnavailableOnlyRetitlesTheProgressScreen) {
  for (bool recoverable : {false, true}) {
    for (bool retry : {false, true}) {
      view.clear();
      session.networkNoticeShown = false;
      session.exitCode = 206;
      workflow.showErrorForCode(recoverable, retry);
      ASSERT_EQ(view.calls().size(), 1u);
      EXPECT_EQ(view.calls()[0], "title:Please connect to internet, then try again.");
      EXPECT_TRUE(session.networkNoticeShown.load());
    }
  }
}

// A recoverable 212 opens the proxy sheet instead of a message. Its three labels arrive in key
// form, not as their English defaults, and the parts are separated by '|'.
TEST_F(ErrorScreenTest, RecoverableProxyErrorOpensTheSheetInKeyForm) {
  LogCapture log;
  session.exitCode = 212;
  workflow.showErrorForCode(true, true);
  ASSERT_EQ(view.calls().size(), 1u);
  EXPECT_EQ(view.calls()[0],
            "proxyDialog:$$$/ZOV/AuthProxyErrorLabel=Please provide your proxy server username and password|"
            "$$$/ZOV/AuthProxyUsernameLabel=Username|$$$/ZOV/AuthProxyPasswordLabel=Password");
  // In this state the install callback answers the engine with PIM_ANSWER_WAIT until the sheet is
  // answered.
  EXPECT_EQ(session.userAnswer.screenState(), kScreenAwaitingAnswer);
  EXPECT_TRUE(log.contains("ERROR Prompting for proxy credentials"));
}

// The system check records the minimum OS version from the major, minor and service_pack elements,
// giving 4.9.3. Code 21's message then carries that version.
TEST_F(ErrorScreenTest, OsRequirementShowsTheRequiredVersion) {
  ASSERT_TRUE(workflow.systemCheck().checkPtvRequirements(
      "<SystemCheck><checks><os_version><major>4</major><minor>9</minor><service_pack>3</service_pack>"
      "</os_version></checks></SystemCheck>",
      false));
  session.exitCode = 21;
  workflow.showErrorForCode(false, false);
  ASSERT_EQ(view.calls().size(), 1u);
  EXPECT_EQ(view.calls()[0],
            fatal("OS does not meet the minimum system requirements for this installer. 4.9.3 is the minimum "
                  "required for installation.",
                  21, false));
}

// One replaceVersionPlaceholder input, with the text it must become.
struct PlaceholderCase {
  const char* name;
  const char* text;
  const char* replacement;
  const char* expected;
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

// Only a complete @#…@# span is replaced, and only the first one. A lone marker is left as it is,
// and two adjacent markers collapse into the bare replacement, so "@#@#" becomes "7".
const PlaceholderCase kPlaceholderCases[] = {
    {"NoMarker", "plain text", "X", "plain text"},
    {"SingleMarker", "A @# B", "X", "A @# B"},
    {"OnlyFirstSpan", "A @#v@# B @#w@# C", "X", "A X B @#w@# C"},
    {"VersionSentence", "Version @#x@# or later", "10.7", "Version 10.7 or later"},
    {"AdjacentMarkers", "@#@#", "7", "7"},
};

class PlaceholderTest : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderTest, ReplacesTheFirstSpan) {
  std::string text = GetParam().text;
  std::string result;
  // The call both writes the result and rewrites the text in place, so both must equal the
  // expected string.
  replaceVersionPlaceholder(result, text, GetParam().replacement, "");
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(text, GetParam().expected) << "the text itself is changed";
}

INSTANTIATE_TEST_SUITE_P(Texts, PlaceholderTest, ::testing::ValuesIn(kPlaceholderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a dictionary, getLocalizedString returns everything after the first '=', so later '='
// signs survive. A string with no '=' comes back unchanged.
TEST(LocalizedStringTest, WithoutADictionaryTheDefaultAfterTheFirstEqualsSignIsShown) {
  // installNeighbourServices returns the services it replaced, and they are put back at the end.
  // The inner scope destroys utils before that restore.
  const auto previous = installNeighbourServices(absentNeighbourServices());
  {
    ZOVUtils utils;
    EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/CancelButton=&Cancel"), "&Cancel");
    EXPECT_EQ(utils.getLocalizedString("$$$/ZOV/X=a=b"), "a=b");
    EXPECT_EQ(utils.getLocalizedString("no key form"), "no key form");
  }
  installNeighbourServices(*previous);
}

}  // namespace
}  // namespace zov::testing
