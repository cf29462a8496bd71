// States 7 to 9 without the network: the package download statuses and their codes, the applications
// XML split into the two entries (a table of documents), the refusal of a peer-named file that root
// must not read, and the engine step's choice between the installed engine and a download.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "bootstrapper/package_download_request.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/tests/core_test_support.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "platform/console_user.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// One row of the status table: a package download status and the installer code that
// mapPackageDownloadStatus must give for it.
struct StatusCase {
  int32_t status;
  int32_t code;
};

// Makes gtest print a failing row as its status value.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class StatusMapping : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusMapping, GivesTheInstallersCode) {
  EXPECT_EQ(mapPackageDownloadStatus(GetParam().status), GetParam().code);
}

// Zero maps to zero, and several statuses, among them -210, -40 and the positive 7, share 201.
// Test names are built from the status, because a test name cannot hold '-': -230 gives
// "StatusMinus230" and 7 gives "Status7".
INSTANTIATE_TEST_SUITE_P(Statuses, StatusMapping,
                         ::testing::Values(StatusCase{0, 0}, StatusCase{-230, 46}, StatusCase{-220, 203},
                                           StatusCase{-190, 204}, StatusCase{-60, 205}, StatusCase{-50, 206},
                                           StatusCase{-45, 207}, StatusCase{-30, 208}, StatusCase{-20, 209},
                                           StatusCase{-15, 210}, StatusCase{-10, 211}, StatusCase{-8, 212},
                                           StatusCase{-4, 213}, StatusCase{-3, 214}, StatusCase{-210, 201},
                                           StatusCase{-40, 201}, StatusCase{7, 201}),
                         [](const auto& info) {
                           return "Status" + std::string(info.param.status < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(info.param.status));
                         });

class ApplicationsXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view is bound to the session and its handles before workflow.init receives both.
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    // Hands the workflow the fake clock, which its sleeps and polling waits then use.
    workflow.setClock(&clock);
    ASSERT_TRUE(session.init());
    // The machine root lies under this test's temp folder and the console user is root. The
    // peer-file tests depend on this console user.
    settings_.emplace("rootPrefix = " + (dir_ / "root") + "\nconsoleUser = root\n");
    // The ptvurl given here is what parseApplicationsXml appends to the client entry as
    // manifestUrl.
    ASSERT_TRUE(session.productInfo.init(
        "<product_info><packageserviceurl>https://x/a</packageserviceurl><ptvurl>https://cdn/ptv.xml</ptvurl>"
        "</product_info>",
        false));
  }

  // Writes `text` as the downloaded document of this run (in its work folder).
  std::string downloaded(const std::string& text) {
    // Because the file lies inside the run's work folder, parseApplicationsXml treats it as
    // downloaded and skips the peer-file check.
    const std::string path = session.workFolder() + "/applications.xml";
    writeFile(path, text);
    return path;
  }

  // Members are constructed in declaration order and destroyed in reverse, so the fake services
  // outlive the session, the workflow and the temp folder.
  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
  FakeClock clock;
  TempDir dir_{"zov-applications"};
  // Optional so a test can emplace other settings; emplace destroys the current settings before
  // the new ones are constructed.
  std::optional<ScopedSettings> settings_;
};

// Client entry with its own version, the one later checked to come before cdn and manifestUrl.
const std::string kClient = "<application><name>Nimbrel</name><version>2.0</version></application>";
// Engine entry with a version and a relative manifest URL inside a single package.
const std::string kEngine =
    "<application><name>NBLBS</name><packageSets><packageSet><packages><package><version>1.2</version>"
    "<manifestUrl>/nblbs/manifest.xml</manifestUrl></package></packages></packageSet></packageSets></"
    "application>";
const std::string kCdn = "<cdn><secure>https://cdn.example</secure></cdn>";

// Wraps entries in the applications root queried in legacy and self-update modes.
std::string document(const std::string& body) {
  return "<?xml version=\"1.0\"?><applications>" + body + "</applications>";
}

// One document case: launch mode, the text, the expected result and the expected error line.
struct ParseCase {
  const char* name;
  int32_t launchMode;
  std::string text;
  bool expected;
  std::string expectedLog;  // an ERROR line, or empty for none
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ApplicationsXmlTest, public ::testing::WithParamInterface<ParseCase> {};

// Counts every captured line that starts with "ERROR ". A case without an expected log must
// produce none, and a case with one must contain that exact line.
TEST_P(ParseTest, SplitsOrRefusesTheDocument) {
  const ParseCase& c = GetParam();
  session.launchMode = c.launchMode;
  LogCapture log;
  EXPECT_EQ(workflow.parseApplicationsXml(downloaded(c.text)), c.expected);
  int errors = 0;
  for (const std::string& line : log.lines()) errors += line.rfind("ERROR ", 0) == 0 ? 1 : 0;
  if (c.expectedLog.empty()) {
    EXPECT_EQ(errors, 0) << ::testing::PrintToString(log.lines());
  } else {
    EXPECT_TRUE(log.contains("ERROR " + c.expectedLog)) << ::testing::PrintToString(log.lines());
  }
}

// Both two-entry documents pass whatever the entry order and whether cdn is present. Counts of 1
// and 3 are refused before any name is read. EsdClientDocument is a bare entry without the
// applications wrapper. EsdOtherName and ProductMedia fail without any error line.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTest,
    ::testing::Values(
        ParseCase{"BothEntries", kLaunchModeLegacy, document(kCdn + kClient + kEngine), true, ""},
        ParseCase{"WithoutCdn", kLaunchModeSelfUpdate, document(kEngine + kClient), true, ""},
        ParseCase{"OneEntry", kLaunchModeLegacy, document(kClient), false,
                  "Invalid number of application nodes in application info xml: 1"},
        ParseCase{"ThreeEntries", kLaunchModeLegacy, document(kClient + kEngine + kClient), false,
                  "Invalid number of application nodes in application info xml: 3"},
        ParseCase{"TwoEngineEntries", kLaunchModeLegacy, document(kEngine + kEngine), false,
                  "Invalid/corrupt application xml for NBLBS"},
        ParseCase{"UnknownEntry", kLaunchModeLegacy,
                  document(kClient + "<application><name>Other</name></application>"), false,
                  "NBLBS or Nimbrel application info not present"},
        ParseCase{"EntryWithoutName", kLaunchModeLegacy, document(kClient + "<application/>"), false,
                  "Application name tag not found in application xml"},
        ParseCase{"NotXml", kLaunchModeLegacy, "not xml at all", false,
                  "Invalid/corrupt application info xml recieved from server"},
        ParseCase{"EsdClientDocument", kLaunchModeEsd, kClient, true, ""},
        ParseCase{"EsdOtherName", kLaunchModeEsd, "<application><name>NBLBS</name></application>", false, ""},
        ParseCase{"ProductMedia", kLaunchModeProductMedia, document(kClient + kEngine), false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks placement: the entry's own version first, then the cdn copied from the document, then
// manifestUrl with the product's ptv URL, all before the closing tag.
TEST_F(ApplicationsXmlTest, ClientEntryEndsWithTheCdnAndTheProductsManifestUrl) {
  session.launchMode = kLaunchModeLegacy;
  ASSERT_TRUE(workflow.parseApplicationsXml(downloaded(document(kCdn + kClient + kEngine))));
  const std::string& entry = workflow.applicationsXml;
  const size_t cdn = entry.find("<cdn>");
  const size_t manifest = entry.find("<manifestUrl>https://cdn/ptv.xml</manifestUrl>");
  ASSERT_NE(cdn, std::string::npos) << entry;
  ASSERT_NE(manifest, std::string::npos) << entry;
  EXPECT_LT(entry.find("<version>2.0</version>"), cdn);
  EXPECT_LT(cdn, manifest);
  EXPECT_LT(manifest, entry.find("</application>"));
}

// Self-update mode, with the document written straight into the temp folder rather than through
// downloaded().
class PeerNamedFile : public ApplicationsXmlTest {
 protected:
  void SetUp() override {
    ApplicationsXmlTest::SetUp();
    session.launchMode = kLaunchModeSelfUpdate;
    writeFile(dir_ / "real.xml", document(kClient + kEngine));
  }
};

// The file is written by the test process, so its owner is the effective uid, which openPeerFile
// accepts.
TEST_F(PeerNamedFile, RegularFileOfRootIsRead) {
  EXPECT_TRUE(workflow.parseApplicationsXml(dir_ / "real.xml"));
}

// The link points at the very file accepted above, so the link itself is what is refused.
TEST_F(PeerNamedFile, LinkIsRefused) {
  fs::create_symlink(dir_ / "real.xml", dir_ / "link.xml");
  EXPECT_FALSE(workflow.parseApplicationsXml(dir_ / "link.xml"));
}

// Mode 01777 makes the folder writable by anyone, with the sticky bit. The planted directory link
// leads back to dir_, so the path does reach real.xml, yet it is refused for the link on the way.
TEST_F(PeerNamedFile, LinkOnTheWayInAFolderAnyoneMayWriteIsRefused) {
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", static_cast<fs::perms>(01777));
  fs::create_directory_symlink(dir_.path(), dir_ / "shared/planted");
  EXPECT_FALSE(workflow.parseApplicationsXml(dir_ / "shared/planted/real.xml"));
}

// Depends on an account named zovtest. After the chown, the file's owner is neither root nor the
// console user set in SetUp.
TEST_F(PeerNamedFile, FileOfAnotherUserIsRefused) {
  const auto user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user, "no zovtest account");
  ASSERT_EQ(::chown((dir_ / "real.xml").c_str(), user->uid, user->gid), 0);
  EXPECT_FALSE(workflow.parseApplicationsXml(dir_ / "real.xml")) << "the console user here is root";
}

// One case of the engine step: whether an engine is installed, the offered version, an optional
// manifest URL, and the resulting state and exit code.
struct EngineChoiceCase {
  const char* name;
  bool installed;           // the demo engine (version 1.2.0.0) lies where the installed engine is looked for
  std::string offered;      // version in the bootstrapper's entry
  std::string manifestUrl;  // empty: none
  int32_t expectedState;    // 11 when the step succeeded
  int32_t expectedExitCode;  // 0: none recorded
};

void PrintTo(const EngineChoiceCase& c, std::ostream* os) { *os << c.name; }

class EngineChoice : public ApplicationsXmlTest, public ::testing::WithParamInterface<EngineChoiceCase> {};

// Parses a document whose engine entry carries `offered` and the optional manifest, then runs
// downloadPim from its own state. The step counts as taken only when it reaches kStateValidatePim.
// The installed engine must then be copied into the work folder's NBLBS folder byte for byte.
TEST_P(EngineChoice, TakesTheInstalledEngineUnlessItIsOlder) {
  const EngineChoiceCase& c = GetParam();
  session.silent = true;
  session.launchMode = kLaunchModeLegacy;
  // Place where the step looks for the installed engine, under the rootPrefix set in SetUp.
  const std::string installed = dir_ / "root/var/lib/Tavix/Tavix Desktop Common/Core/TavixPIM.dylib";
  if (c.installed) {
    fs::create_directories(fs::path(installed).parent_path());
    writeFile(installed, readFile(ZOV_DEMO_ENGINE), 0755);
  }
  const std::string engineEntry =
      "<application><name>NBLBS</name><packageSets><packageSet><packages><package><version>" + c.offered +
      "</version>" + (c.manifestUrl.empty() ? "" : "<manifestUrl>" + c.manifestUrl + "</manifestUrl>") +
      "</package></packages></packageSet></packageSets></application>";
  ASSERT_TRUE(workflow.parseApplicationsXml(downloaded(document(kClient + engineEntry))));
  session.workflowState = kStateDownloadPim;
  const bool taken = workflow.downloadPim();
  EXPECT_EQ(taken, c.expectedState == kStateValidatePim);
  EXPECT_EQ(session.workflowState.load(), c.expectedState);
  EXPECT_EQ(session.exitCode.load(), c.expectedExitCode);
  if (taken) {
    EXPECT_EQ(workflow.pimPath, session.workFolder() + "/NBLBS/TavixPIM.dylib");
    EXPECT_EQ(readFile(workflow.pimPath), readFile(installed));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, EngineChoice,
    ::testing::Values(EngineChoiceCase{"SameVersionIsCopied", true, "1.2.0.0", "", kStateValidatePim, 0},
                      EngineChoiceCase{"ShorterSameVersionIsCopied", true, "1.2", "", kStateValidatePim, 0},
                      EngineChoiceCase{"OlderOfferIsCopied", true, "1.1.9", "", kStateValidatePim, 0},
                      // A newer offer is downloaded; with no manifest the package download manager refuses
                      // the request, which ends the step with its code instead of retrying it for ever.
                      EngineChoiceCase{"NewerOfferIsDownloaded", true, "1.3", "", kStateFinish, 211},
                      EngineChoiceCase{"NothingInstalledIsDownloaded", false, "1.0", "", kStateFinish, 211},
                      EngineChoiceCase{"NothingInstalledNothingOfferedFailsTheCopy", false, "", "",
                                       kStateFinish, 43}),
    [](const auto& info) { return std::string(info.param.name); });

// An ESD run loads the engine that comes beside the installer, without state 11; it is checked all
// the same before it is loaded.
TEST_F(ApplicationsXmlTest, EsdEngineBesideTheInstallerIsVerifiedBeforeItIsLoaded) {
  // A test bundle holding product info and a system check, beside which the engine is placed.
  TestBundle bundle(TestBundle::kProductInfo, TestBundle::kSystemCheck);
  SigningAuthorities& authorities = SigningAuthorities::shared();
  // Replaces the settings to add a signing trust anchor: the root certificate of the test signing
  // authorities.
  settings_.emplace("rootPrefix = " + (dir_ / "root") + "\nconsoleUser = root\nsigningTrustAnchor = " +
                    authorities.maker.rootCertificatePath() + "\n");
  session.launchMode = kLaunchModeEsd;
  session.pimHelper = PIMHelperInterface::getInstance();
  // The PIM helper is a shared instance; it is reset before and after, so a loaded engine does not
  // carry over into other tests.
  PIMHelperInterface::getInstance()->reset();
  const std::string engine = bundle.installerFolder() + "/resources/TavixPIM.dylib";
  fs::create_directories(fs::path(engine).parent_path());
  writeFile(engine, readFile(ZOV_DEMO_ENGINE), 0755);
  EXPECT_FALSE(workflow.loadPim()) << "an unsigned engine is not loaded";
  // A refused engine leaves the helper's start entry point unset.
  EXPECT_EQ(PIMHelperInterface::getInstance()->pim_startWorkflow.load(), nullptr);
  // Once the file is signed by the maker signer under that anchor, the same file loads.
  signFile(engine, authorities.makerSigner);
  EXPECT_TRUE(workflow.loadPim());
  PIMHelperInterface::getInstance()->reset();
}

}  // namespace
}  // namespace zov::testing
