// The bootstrapper's event helper against the recording event service: for each event the workflow
// sends, the parameter set the service receives, in order; the guards; the workflow-ID file.
#include "analytics/analytics_ets_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/event_identifiers.h"
#include "bootstrapper/pim_api.h"
#include "bootstrapper/zov_session_proxy.h"
#include "testing/services/recording_event_service.h"
#include "testing/temp_dir.h"

namespace {

using zov::testing::readFile;
using zov::testing::RecordedEvent;
using zov::testing::RecordingEventService;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using Names = std::vector<std::string>;

// Properties every event carries, in the order postEvent adds them after the optional Product_ID.
const Names kCommon = {"OSName", "OS", "NXDC_Install_Mode", "NXDC_ZOV_Version", "NXDC_Version_Downloading",
                       "NXDC_Version_On_Machine", "OSBit", "NXDC_OSBitness", "zovSessionID", "zovWorkflowID"};
// Present only on download end and download fatal error posts that pass a progress record.
const Names kRecord = {"NXDC_DL_Complete_BefCancel", "NXDC_Install_Upgrade_BtnClickTime", "QUBO_DownloadRate"};
// The tail of every event; TimeStamp is not one of the helper's own properties, but the test
// expects it after OS_Version.
const Names kEnd = {"OSVersion", "OS_Version", "TimeStamp"};
// Two engine parameters; only install end and install fatal error with the new names should carry
// A=1 and B=2.
const std::string kStatusXml =
    "<install_result><ets_params><param name=\"A\">1</param><param name=\"B\">2</param></ets_params>"
    "</install_result>";

// Concatenates the lists in the order given, so the expected sets keep postEvent's order.
Names join(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Parameter names in the order the service received them, which is what the order checks compare.
Names namesOf(const RecordedEvent& event) {
  Names names;
  for (const auto& [name, value] : event.params) names.push_back(name);
  return names;
}

// Values chosen to show truncation: 42.9 becomes 42, and 1000.6 * 8 = 8004.8 becomes 8004.
PIMProgressInfo progressRecord() {
  PIMProgressInfo info{};
  info.percentBeforeCancel = 42.9f;
  info.downloadRate = 1000.6f;
  info.upgradeButtonClickTime = 7;
  return info;
}

class EventHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session workflow ID, so the helper falls back to its file-based one.
    session_.setWorkflowId("");
    // Each test gets a fresh temporary folder, so the workflow-ID file starts out absent.
    helper_ = std::make_unique<AnalyticsEtsHelper>(folder_.path());
    // Older on the machine than downloading, so the table cases all expect Self-Update.
    helper_->setVersions("2.0.0.1", "2.1.0.108");
  }
  // Ends the helper: every queued event is posted before this returns.
  std::vector<RecordedEvent> finish() {
    // Destroying the helper runs shutdown(); only then are the recorded events read.
    helper_.reset();
    return service_.events();
  }
  std::string workflowIdFile() const { return folder_ / "temp_zov_wid"; }

  RecordingEventService service_;
  // Points the event client at the recording service, with the proxy settings emptied.
  ScopedSettings settings_{"eventServiceHost = " + service_.host() + "\ncaFile = " + service_.caFile() +
                           "\neventServiceTimeout = 20\nhttpsProxy =\nhttps_proxy =\n"};
  TempDir folder_{"zov-ets-helper"};
  ZOVSessionProxy session_;
  // Declared last, so it is destroyed first while the service, settings and folder still exist.
  std::unique_ptr<AnalyticsEtsHelper> helper_;
};

struct EventCase {
  std::string name;
  std::function<void(AnalyticsEtsHelper&, ZOVSessionProxy&)> post;
  std::string code;  // of the last event posted
  Names params;
  std::vector<std::pair<std::string, std::string>> values;  // a few values to check
};

class HelperEvents : public EventHelper, public ::testing::WithParamInterface<EventCase> {};

TEST_P(HelperEvents, CarryTheirParameterSetInOrder) {
  // Set for every case; only the cases whose event reads the status text should show A and B.
  helper_->setErrorDetails(kStatusXml);
  GetParam().post(*helper_, session_);
  const auto events = finish();
  // A cancelled download's error goes out at once, ahead of the queued start.
  const auto found = std::find_if(events.rbegin(), events.rend(), [](const RecordedEvent& event) {
    // Searches from the back, so the last event with the expected code is the one checked.
    return event.field("eventCode") == GetParam().code;
  });
  ASSERT_NE(found, events.rend()) << "no " << GetParam().code;
  const RecordedEvent& event = *found;
  EXPECT_TRUE(event.problems.empty()) << ::testing::PrintToString(event.problems);
  EXPECT_EQ(event.field("eventSubCode"), "NULL_SUB_CODE");
  EXPECT_EQ(namesOf(event), GetParam().params);
  for (const auto& [name, value] : GetParam().values) EXPECT_EQ(event.param(name), value) << name;
  EXPECT_EQ(event.param("NXDC_Install_Mode"), "Self-Update");
  EXPECT_EQ(event.param("NXDC_Version_On_Machine"), "2.0.0.1");
  EXPECT_EQ(event.param("NXDC_ZOV_Version"), "3.1.0.108");
  EXPECT_EQ(event.param("zovSessionID"), getSessionID());
  // 38 characters: a braced GUID such as {11111111-2222-3333-4444-555555555555}.
  EXPECT_EQ(event.param("zovWorkflowID").size(), 38u);
}

// Shared by the table cases; the posts take its address.
const PIMProgressInfo kProgress = progressRecord();

INSTANTIATE_TEST_SUITE_P(
    Table, HelperEvents,
    ::testing::Values(
        EventCase{"DownloadStart", [](auto& h, auto& s) { h.postDownloadStart(&s); }, "NXDC_BOOTSTRAP_DL_START",
                  join({kCommon, kEnd})},
        EventCase{"DownloadEnd",
                  [](auto& h, auto& s) {
                    // The start is needed, or the end is dropped by its guard.
                    h.postDownloadStart(&s);
                    h.postDownloadEnd(&s, &kProgress);
                  },
                  "NXDC_BOOTSTRAP_DL_END", join({kCommon, kRecord, kEnd}),
                  {{"NXDC_DL_Complete_BefCancel", "42"}, {"QUBO_DownloadRate", "8004"},
                   {"NXDC_Install_Upgrade_BtnClickTime", "7"}}},
        EventCase{"DownloadFatalErrorCancelled",
                  [](auto& h, auto& s) {
                    h.postDownloadStart(&s);
                    // Cancelled before any helper launch: PRE_ELEVATION and TRUE, and the error is
                    // sent at once.
                    h.postDownloadFatalError(&s, "PIM_STATUS_DOWNLOAD_CANCELED", true, &kProgress);
                  },
                  "NXDC_BOOTSTRAP_DL_FATAL_ERROR",
                  join({kCommon, kRecord,
                        {"Error_Code", "NXDC_ELEVATION_TIME", "NXDC_ELEVATION_ACTION", "NXDC_TypeCancel"}, kEnd}),
                  {{"Error_Code", "PIM_STATUS_DOWNLOAD_CANCELED"}, {"NXDC_ELEVATION_TIME", "0"},
                   {"NXDC_ELEVATION_ACTION", "PRE_ELEVATION"}, {"NXDC_TypeCancel", "TRUE"}}},
        EventCase{"DownloadFatalErrorAfterElevation",
                  [](auto& h, auto& s) {
                    // Set before posting, which switches NXDC_ELEVATION_ACTION to YES.
                    s.helperLaunched = true;
                    h.postDownloadStart(&s);
                    h.postDownloadFatalError(&s, "PIM_STATUS_DOWNLOAD_ERROR", false, &kProgress);
                  },
                  "NXDC_BOOTSTRAP_DL_FATAL_ERROR",
                  join({kCommon, kRecord,
                        {"Error_Code", "NXDC_ELEVATION_TIME", "NXDC_ELEVATION_ACTION", "NXDC_TypeCancel"}, kEnd}),
                  {{"NXDC_ELEVATION_ACTION", "YES"}, {"NXDC_TypeCancel", "FALSE"}}},
        EventCase{"InstallStart", [](auto& h, auto& s) { h.postInstallStart(&s); }, "NXDC_BOOTSTRAP_INSTALL_START",
                  join({kCommon, kEnd})},
        EventCase{"InstallEndCarriesTheEngineParameters",
                  [](auto& h, auto& s) {
                    // The install end with new names carries A and B between the common set and
                    // the tail.
                    h.postInstallStart(&s);
                    h.postInstallEnd(&s);
                  },
                  "NXDC_BOOTSTRAP_INSTALL_END", join({kCommon, {"A", "B"}, kEnd}), {{"A", "1"}, {"B", "2"}}},
        EventCase{"InstallFatalError",
                  [](auto& h, auto& s) {
                    h.postInstallStart(&s);
                    h.postInstallFatalError(&s, "PIM_STATUS_FILE_EXTRACTION_ERROR");
                  },
                  "NXDC_BOOTSTRAP_INSTALL_FATAL_ERROR", join({kCommon, {"A", "B", "Error_Code"}, kEnd}),
                  {{"Error_Code", "PIM_STATUS_FILE_EXTRACTION_ERROR"}}},
        EventCase{"OldNamesInstallEndCarriesOnlyTheCommonSet",
                  [](auto& h, auto& s) {
                    // With old names the install end gets neither the engine parameters nor the
                    // file deletion.
                    h.setUseOldEventNames(true);
                    h.postInstallStart(&s);
                    h.postInstallEnd(&s);
                  },
                  "PTV_QUBO_BOOTSTRAPPER_FINISH", join({kCommon, kEnd})},
        EventCase{"OldNamesInstallError",
                  [](auto& h, auto& s) {
                    // With old names the install error gets Error_Code but not A or B.
                    h.setUseOldEventNames(true);
                    h.postInstallStart(&s);
                    h.postInstallFatalError(&s, "PIM_STATUS_ERROR");
                  },
                  "PTV_QUBO_BOOTSTRAPPER_ERROR", join({kCommon, {"Error_Code"}, kEnd})},
        EventCase{"AdminPrivilegesSuccess", [](auto& h, auto& s) { h.postAdminPrivilegesSuccess(&s); },
                  "NXDC_BOOTSTRAP_ADMINPRIVELEGES",
                  join({kCommon, {"NXDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE"}, kEnd}),
                  {{"NXDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE", "Success"}}},
        EventCase{"AdminPrivilegesFailure", [](auto& h, auto& s) { h.postAdminPrivilegesFailure(&s); },
                  "NXDC_BOOTSTRAP_ADMINPRIVELEGES",
                  join({kCommon, {"NXDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE"}, kEnd}),
                  {{"NXDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE", "Failure"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventHelper, AnEndOrErrorWithoutItsStartPostsNothing) {
  // No start was posted, so each end and error below is stopped by its guard.
  helper_->postDownloadEnd(&session_, &kProgress);
  helper_->postDownloadFatalError(&session_, "PIM_STATUS_DOWNLOAD_ERROR", true, &kProgress);
  helper_->postInstallEnd(&session_);
  helper_->postInstallFatalError(&session_, "PIM_STATUS_ERROR");
  EXPECT_TRUE(finish().empty());
}

TEST_F(EventHelper, ACancelledDownloadErrorIsPostedBeforeTheCallReturns) {
  helper_->postDownloadStart(&session_);
  helper_->postDownloadFatalError(&session_, "PIM_STATUS_DOWNLOAD_CANCELED", true, &kProgress);
  // The queued start may still be on its way; the error is already there.
  const auto events = service_.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RecordedEvent& event) {
    return event.field("eventCode") == "NXDC_BOOTSTRAP_DL_FATAL_ERROR";
  }));
}

TEST_F(EventHelper, ProductAndWorkflowFromTheSession) {
  // A SAP code on the session makes Product_ID the first parameter.
  ASSERT_TRUE(session_.productInfo.init("<product_info><SAPCode>NXDC</SAPCode></product_info>", false));
  // The session's own workflow ID takes precedence over the helper's.
  session_.setWorkflowId("{11111111-2222-3333-4444-555555555555}");
  helper_->postInstallStart(&session_);
  const auto events = finish();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(namesOf(events[0]).front(), "Product_ID");
  EXPECT_EQ(events[0].param("Product_ID"), "NXDC");
  EXPECT_EQ(events[0].param("zovWorkflowID"), "{11111111-2222-3333-4444-555555555555}");
  // The helper's getWorkflowID was never needed, so no file was written.
  EXPECT_FALSE(zov::testing::readFile(workflowIdFile()).size()) << "the option's ID creates no file";
}

struct InstallModeCase {
  std::string name;
  std::string onMachine;
  std::string downloading;
  const char* option;  // extra argument, or null
  std::string expected;
};

class InstallModes : public EventHelper, public ::testing::WithParamInterface<InstallModeCase> {};

TEST_P(InstallModes, FollowTheVersionsAndTheUpdateOption) {
  helper_->setVersions(GetParam().onMachine, GetParam().downloading);
  std::vector<const char*> argv = {"ZOV"};
  if (GetParam().option != nullptr) argv.push_back(GetParam().option);
  // With --nxdcUpdated=1 the command line has the argument that forces Self-Update.
  session_.parseCommandLine(static_cast<int>(argv.size()), argv.data());
  helper_->postInstallStart(&session_);
  const auto events = finish();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].param("NXDC_Install_Mode"), GetParam().expected);
}

// Version order is numeric, equal versions give Fresh, and the update option overrides an empty
// version on the machine.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallModes,
    ::testing::Values(InstallModeCase{"OlderOnMachine", "2.0.0.1", "2.1.0.108", nullptr, "Self-Update"},
                      InstallModeCase{"NothingOnMachine", "", "2.1.0.108", nullptr, "Fresh"},
                      InstallModeCase{"NothingOnMachineButUpdated", "", "2.1.0.108", "--nxdcUpdated=1", "Self-Update"},
                      InstallModeCase{"SameVersion", "2.1.0.108", "2.1.0.108", nullptr, "Fresh"},
                      InstallModeCase{"TwoDigitMinorIsNewer", "2.10.0.0", "2.9.0.0", nullptr, "Fresh"},
                      InstallModeCase{"TwoDigitMinorOffered", "2.9.0.0", "2.10.0.0", nullptr, "Self-Update"}),
    [](const auto& info) { return info.param.name; });

struct WorkflowFileCase {
  std::string name;
  std::string content;  // empty: no file
  bool kept;            // the ID is the file's first 38 characters
};

class WorkflowIdFile : public EventHelper, public ::testing::WithParamInterface<WorkflowFileCase> {};

TEST_P(WorkflowIdFile, IsReadOrReplaced) {
  // A file written beforehand with mode 0600 and the case's content.
  if (!GetParam().content.empty()) zov::testing::writeFile(workflowIdFile(), GetParam().content, 0600);
  std::string id;
  // A null logger makes the helper use its own.
  helper_->getWorkflowID(id, nullptr);
  ASSERT_EQ(id.size(), 38u);
  if (GetParam().kept) {
    EXPECT_EQ(id, GetParam().content.substr(0, 38));
  } else {
    // Replaced: the ID differs from the file's first 38 characters and is written back.
    EXPECT_NE(id, GetParam().content.substr(0, 38));
    EXPECT_EQ(readFile(workflowIdFile()), id) << "the new ID is written back";
    struct stat info {};
    // lstat checks the file itself, not what a link would point to.
    ASSERT_EQ(::lstat(workflowIdFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  std::string again;
  // The second call returns the cached ID without reading the file again.
  helper_->getWorkflowID(again, nullptr);
  EXPECT_EQ(again, id) << "one ID for the life of the helper";

  // The install end deletes the file; the older names keep it.
  helper_->postInstallStart(&session_);
  helper_->postInstallEnd(&session_);
  finish();
  // An empty read stands for a file that is no longer there.
  EXPECT_TRUE(readFile(workflowIdFile()).empty());
}

// FortyCharacters keeps its first 38 characters; TenCharacters is too short; NotAnIdentifier is 38
// characters long but contains path characters, so it is replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkflowIdFile,
    ::testing::Values(WorkflowFileCase{"NoFile", "", false},
                      WorkflowFileCase{"FortyCharacters", "{0A1B2C3D-0000-1111-2222-333344445555}xy", true},
                      WorkflowFileCase{"TenCharacters", "{0A1B2C3D-", false},
                      WorkflowFileCase{"NotAnIdentifier", "{0A1B2C3D-0000-1111-2222-3333/../../x}", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventHelper, OldNamesLeaveTheWorkflowIdFileInPlace) {
  std::string id;
  helper_->getWorkflowID(id, nullptr);
  helper_->setUseOldEventNames(true);
  helper_->postInstallStart(&session_);
  // The old install end does not match the deletion branch, so the file still holds the ID.
  helper_->postInstallEnd(&session_);
  finish();
  EXPECT_EQ(readFile(workflowIdFile()), id);
}

TEST_F(EventHelper, NamesEngineStatusesFromItsTable) {
  EXPECT_EQ(helper_->getPimStatusName(215), "PIM_STATUS_DOWNLOAD_CANCELED");
  EXPECT_EQ(helper_->getPimStatusName(46), "PIM_STATUS_FILE_EXTRACTION_ERROR");
  // 7 is not in the table, so its number comes back as text.
  EXPECT_EQ(helper_->getPimStatusName(7), "7");
}

}  // namespace
