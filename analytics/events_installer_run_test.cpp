// The real installer, run silently as root against the demo package service, posts the run's events
// to the recording event service: the event sequence of a successful install and of a failed one,
// each event well formed and under the one descriptor, queued events all delivered before exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "testing/services/recording_event_service.h"
#include "testing/temp_dir.h"

namespace zov::demo {
namespace {

namespace fs = std::filesystem;
using zov::testing::readFile;
using zov::testing::RecordedEvent;
using zov::testing::RecordingEventService;
using zov::testing::TempDir;

struct RunCase {
  std::string name;
  std::string clientFaults;  // what the demo engine plays
  bool succeeds;
  std::vector<std::string> events;
  std::string errorCode;  // of the install error event
};

class SilentRunEvents : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    fs::permissions(work_.path(), fs::perms(0755));
    fs::create_directories(work_ / "locks");
  }

  TempDir work_{"zov-events-run"};
  RecordingEventService events_;
};

TEST_P(SilentRunEvents, PostTheRunsEventSequence) {
  DemoServiceOptions options;
  options.enginePath = ZOV_DEMO_ENGINE;
  options.clientPath = ZOV_DEMO_CLIENT;
  options.clientFaults = GetParam().clientFaults;
  DemoPackageService service(options);
  // One bundle of roots: the package service's and the event service's.
  const std::string authorities = work_ / "authorities.pem";
  zov::testing::writeFile(authorities, readFile(service.tlsAuthority()) + readFile(events_.caFile()));
  writeSettingsFile(work_ / "zov.conf", {{"rootPrefix", work_ / "root"},
                                         {"lockKeyFolder", work_ / "locks"},
                                         {"caFile", authorities},
                                         {"signingTrustAnchor", service.signingAnchor()},
                                         {"consoleUser", "root"},
                                         {"eventServiceHost", events_.host()},
                                         {"eventServiceTimeout", "20"}});
  InstallerRunOptions run;
  run.executable =
      InstallerBundle::make(fs::path(ZOV_EXECUTABLE).parent_path().parent_path().parent_path(), work_ / "run",
                            service.packageServiceUrl())
          .executable;
  run.arguments = {"--mode=silent"};
  run.settingsPath = work_ / "zov.conf";
  run.timeout = std::chrono::seconds(240);
  const InstallerRunResult result = runInstaller(run);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitStatus == 0, GetParam().succeeds) << result.standardError;

  // The run has ended: every queued event is in the record already.
  const std::vector<RecordedEvent> recorded = events_.events();
  std::vector<std::string> codes;
  for (const RecordedEvent& event : recorded) {
    codes.push_back(event.field("eventCode"));
    EXPECT_TRUE(event.problems.empty()) << ::testing::PrintToString(event.problems);
    EXPECT_EQ(event.field("eventSource"), "nxdc.nxdc_client.2.1.0.108");
    EXPECT_EQ(event.param("NXDC_Version_Downloading"), "2.0.0.0");
    EXPECT_EQ(event.param("zovWorkflowID"), recorded.front().param("zovWorkflowID"));
    EXPECT_EQ(event.param("zovSessionID"), recorded.front().param("zovSessionID"));
  }
  EXPECT_EQ(codes, GetParam().events);
  if (!GetParam().errorCode.empty() && !recorded.empty()) {
    EXPECT_EQ(recorded.back().param("Error_Code"), GetParam().errorCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SilentRunEvents,
    ::testing::Values(RunCase{"InstallFromNothing", "", true,
                              {"NXDC_BOOTSTRAP_DL_START", "NXDC_BOOTSTRAP_DL_END", "NXDC_BOOTSTRAP_INSTALL_START",
                               "NXDC_BOOTSTRAP_INSTALL_END"},
                              ""},
                      RunCase{"InstallFails", "<failAt>install</failAt><result>46</result>", false,
                              {"NXDC_BOOTSTRAP_DL_START", "NXDC_BOOTSTRAP_DL_END", "NXDC_BOOTSTRAP_INSTALL_START",
                               "NXDC_BOOTSTRAP_INSTALL_FATAL_ERROR"},
                              "PIM_STATUS_FILE_EXTRACTION_ERROR"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::demo
