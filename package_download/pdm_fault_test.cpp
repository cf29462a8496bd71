#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "package_download/pdm_instance.h"
#include "package_download/tests/pdm_run.h"
#include "package_download/tests/pdm_test_support.h"
#include "testing/fault_http_server.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::FaultHttpServer;
using zov::testing::OperationResult;
using zov::testing::ScopedPdmLogger;
using zov::testing::TempDir;

constexpr uint32_t kSegment = 0x10000;

// A ZIP package served by the fault-injecting server; faults are chosen by the query of a URL.
class FaultPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "www").c_str(), 0700), 0);
    zov::testing::makeSourceTree(dir_ / "source", 400000, true);
    zov::testing::TestPackageOptions options;
    options.type = "ZIP";
    options.source = dir_ / "source";
    options.segmentSize = kSegment;
    assetSize_ = zov::testing::buildTestPackage(dir_ / "www/pkg", options);
    server_ = std::make_unique<FaultHttpServer>(dir_ / "www");
  }

  // Adds `query` to the asset's (or the validation file's) location in the manifest.
  void addQuery(const std::string& file, const std::string& query) {
    std::string tag = file == "asset.zip" ? "asset_rel_path" : "validation_data_rel_url";
    zov::testing::replaceInFile(dir_ / "www/pkg/manifest.xml", "<" + tag + ">" + file + "</" + tag + ">",
                                "<" + tag + ">" + file + "?" + query + "</" + tag + ">");
  }

  PDMInitData request() const {
    PDMInitData data;
    data.operationType = PDM_OPERATION_PACKAGE;
    data.initiatorURL = server_->url("/pkg/manifest.xml");
    data.baseURL = server_->url("/pkg/");
    data.operationLocation = dir_ / "out";
    data.targetFileName = "asset.zip";
    data.validateSignature = false;
    return data;
  }

  // GET requests of `path` whose range starts at `offset`.
  int rangeRequestsAt(const std::string& path, uint64_t offset) const {
    int found = 0;
    std::string prefix = "bytes=" + std::to_string(offset) + "-";
    for (const auto& request : server_->requests()) {
      if (request.method == "GET" && request.path == path && request.range.rfind(prefix, 0) == 0) ++found;
    }
    return found;
  }

  TempDir dir_;
  uint64_t assetSize_ = 0;
  ScopedPdmLogger log_;
  std::unique_ptr<FaultHttpServer> server_;
};

TEST_F(FaultPackageTest, CorruptedSegmentIsRejectedFetchedAgainAndThePackageCompletes) {
  addQuery("asset.zip", "corrupt_segment=2&amp;corrupt_size=65536&amp;corrupt_times=1");
  OperationResult result = zov::testing::runOperation(request());
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  EXPECT_TRUE(log_.logger().hasMessage("Segment 2 of size 65536 is Invalid")) << log_.logger().dump();
  EXPECT_EQ(rangeRequestsAt("/pkg/asset.zip", 2 * kSegment), 2);
  EXPECT_EQ(rangeRequestsAt("/pkg/asset.zip", 3 * kSegment), 1);
  EXPECT_TRUE(zov::testing::neverFalls(result.notifiedPercents));
}

TEST_F(FaultPackageTest, SegmentThatKeepsFailingFailsThePackageAsInvalid) {
  addQuery("asset.zip", "corrupt_segment=1&amp;corrupt_size=65536&amp;corrupt_times=1000");
  OperationResult result = zov::testing::runOperation(request(), std::chrono::seconds(120));
  // The engine gives up on the segment but calls the error retryable: the operation waits for the client.
  EXPECT_EQ(result.progress.runState, PDM_PAUSED_BY_ERROR) << log_.logger().dump();
  EXPECT_EQ(result.status.code, ERROR_DOWNLOAD_FILE_INVALID) << result.status.text;
  EXPECT_TRUE(result.status.retryable);
  EXPECT_EQ(result.status.text.rfind("P:-60,PS:", 0), 0u) << result.status.text;
  EXPECT_NE(result.status.text.find(",G:-60"), std::string::npos) << result.status.text;
  EXPECT_GE(rangeRequestsAt("/pkg/asset.zip", kSegment), 11) << "given up only after eleven tries";
  struct stat info;
  EXPECT_NE(stat((dir_ / "out").c_str(), &info), 0) << "nothing unpacked";
}

// Resumes (from another thread, as the window's thread would) each time the operation waits in run
// state 2, until it ends; returns the end state and the statuses seen while paused.
PDMProgress resumeUntilEnd(PDMInstance& instance, std::vector<PDMStatus>& pauses) {
  PDMProgress progress;
  for (int round = 0; round < 30; ++round) {
    progress = zov::testing::waitForEnd(&instance, std::chrono::seconds(120));
    if (progress.runState != PDM_PAUSED_BY_ERROR) return progress;
    PDMStatus status(0, true, "");
    PDMInstance::getStatus(&instance, &status);
    pauses.push_back(status);
    std::thread client([&] { EXPECT_EQ(PDMInstance::resume(&instance), PDM_OK); });
    client.join();
  }
  return progress;
}

// A storm of 503 answers pauses the asset download (run state 2, retryable); resume goes on with the
// same download, and once the server answers again the package completes.
TEST_F(FaultPackageTest, RetryableErrorWaitsForResumeAndThenCompletes) {
  addQuery("asset.zip", "fail_status=503&amp;fail_count=40");
  PDMInstance instance;
  PDMInstance::create(&instance);
  zov::testing::RecordingIntercept intercept;
  PDMInitData data = request();
  data.intercept = &intercept;
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  std::vector<PDMStatus> pauses;
  PDMProgress progress = resumeUntilEnd(instance, pauses);
  EXPECT_EQ(progress.runState, PDM_COMPLETE) << log_.logger().dump();
  PDMInstance::destroy(&instance);
  ASSERT_FALSE(pauses.empty()) << "the storm never paused the download";
  for (const PDMStatus& status : pauses) {
    EXPECT_EQ(status.code, PDM_ERROR_DOWNLOAD);
    EXPECT_TRUE(status.retryable);
    EXPECT_EQ(status.text, "P:-210,PS:503,G:-40");
  }
  EXPECT_EQ(intercept.statuses().size(), pauses.size());
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  EXPECT_TRUE(zov::testing::neverFalls(intercept.percents()));
}

// After a retryable error in the validation download, resume switches the operation to single-stream
// downloads, so the asset is then fetched by one plain GET.
TEST_F(FaultPackageTest, ResumeInTheValidationDownloadMakesTheAssetSingleStream) {
  addQuery("validation.xml", "fail_status=503&amp;fail_count=40");
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, request()), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  std::vector<PDMStatus> pauses;
  PDMProgress progress = resumeUntilEnd(instance, pauses);
  EXPECT_EQ(progress.runState, PDM_COMPLETE) << log_.logger().dump();
  PDMInstance::destroy(&instance);
  ASSERT_FALSE(pauses.empty()) << "the storm never paused the validation download";
  int assetRequests = 0;
  for (const auto& request : server_->requests()) {
    if (request.path != "/pkg/asset.zip") continue;
    ++assetRequests;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.range, "");
  }
  EXPECT_EQ(assetRequests, 1);
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
