// The file download manager's segment plan against a real server: a resume plan that cannot be made
// whole gives way to a fresh plan in which every segment has exactly one job.
#include "download_engine/file_download_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "download_engine/tests/engine_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/temp_dir.h"

namespace gde::testing {
namespace {

using zov::testing::FaultHttpServer;
using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

constexpr uint32_t kSegment = 0x10000;
constexpr uint32_t kSegments = 9;  // eight whole segments and a short last one
constexpr size_t kFileSize = (kSegments - 1) * kSegment + 123;

struct PlanFailureCase {
  const char* name;
  uint32_t failingCreation;  // which segment creation of the resume plan fails (1 = the first)
};

void PrintTo(const PlanFailureCase& c, std::ostream* os) { *os << c.name; }

class ResumePlanFallBack : public ::testing::TestWithParam<PlanFailureCase> {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("gde-plan-root");
    writeFile(*root_ / "f.bin", randomBytes(kFileSize, 23));
    server_ = new FaultHttpServer(root_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }

  // GET requests of this query per Range header, without the 2-byte range probe.
  std::map<std::string, int> getsPerRange(const std::string& query) {
    std::string probe = "bytes=" + std::to_string(kFileSize - 2) + "-" + std::to_string(kFileSize - 1);
    std::map<std::string, int> out;
    for (const auto& r : server_->requests()) {
      if (r.method == "GET" && r.query == query && r.range != probe) ++out[r.range];
    }
    return out;
  }

  static inline TempDir* root_ = nullptr;
  static inline FaultHttpServer* server_ = nullptr;
  TempDir out_{"gde-plan-out"};
};

TEST_P(ResumePlanFallBack, FreshPlanGivesEverySegmentOneJob) {
  const PlanFailureCase& c = GetParam();
  std::string query = std::string("tag=plan-") + c.name;
  DLEInputStruct in = input(server_->url("/f.bin?" + query), out_.path(), kSegment, 4);
  {
    // A fresh plan that fails at its first segment leaves the sized partial file and a metadata file
    // that records nothing: the next start resumes from them.
    FileDownloadManager first;
    ASSERT_EQ(first.init(in), 0);
    first.globalData().segmentPool().failNthCreation(1);
    ASSERT_EQ(first.runThisThread(), -2);
    DLEStatusStruct e;
    first.getLastError(&e);
    EXPECT_EQ(e.code, -9);
    EXPECT_EQ(e.action, 2);
    ASSERT_TRUE(fileExists(out_ / "f.bin.ptvdownload.ptvd"));
  }
  Recorder recorder;
  FileDownloadManager m;
  for (int event : {DLE_EVENT_COMPLETE, DLE_EVENT_ERROR, DLE_EVENT_PROGRESS})
    m.addDLEIntercept(event, &recorder);
  ASSERT_EQ(m.init(in), 0);
  m.globalData().segmentPool().failNthCreation(c.failingCreation);
  ASSERT_EQ(m.runThisThread(), 0);
  ASSERT_TRUE(recorder.waitForEnd());
  ASSERT_TRUE(recorder.errors().empty()) << recorder.errors()[0].code;
  EXPECT_TRUE(sameBytes(readFile(out_ / "f.bin"), readFile(*root_ / "f.bin")));
  EXPECT_EQ(recorder.progress().back().bytesDone, kFileSize);
  std::map<std::string, int> perRange = getsPerRange(query);
  EXPECT_EQ(perRange.size(), kSegments);
  for (const auto& [range, count] : perRange) EXPECT_EQ(count, 1) << range;
}

// Rows: name, the failing creation of the resume plan.
INSTANTIATE_TEST_SUITE_P(Cases, ResumePlanFallBack,
                         ::testing::Values(PlanFailureCase{"FirstSegment", 1},
                                           PlanFailureCase{"FourthSegment", 4},
                                           PlanFailureCase{"LastSegment", kSegments}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gde::testing
