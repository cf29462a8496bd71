/*
 * Runs whole package operations against a local nginx server that serves a package built at test
 * time into www/pkg. Each test checks the final run state, status code and text, notified
 * percentages, log lines, and the files left in the location and under /tmp. SetUp starts the
 * server first, because build and the request helpers take its URL. Tests then build a package,
 * optionally damage it, run one operation and compare the output with the source tree.
 * BrokenPackageTest drives a table of damaged packages, each with its expected code and log line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "package_download/pdm_context.h"
#include "package_download/pdm_instance.h"
#include "package_download/tests/pdm_run.h"
#include "package_download/tests/pdm_test_support.h"
#include "testing/services/nginx_server.h"
#include "testing/services/run_command.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::OperationResult;
using zov::testing::ScopedPdmLogger;
using zov::testing::TempDir;

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A package built at test time from a small source tree and served by nginx from www/pkg.
class PackageOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // www is made before the server is created, so the document root exists when nginx starts.
    ASSERT_EQ(mkdir((dir_ / "www").c_str(), 0700), 0);
    NginxOptions options;
    options.documentRoot = dir_ / "www";
    // build and packageUrl read server_, so a test that needs other server options replaces
    // server_ before its first build.
    server_ = std::make_unique<NginxServer>(options);
  }

  // Builds the package into www/pkg; `type` ZIP or DMG packs the source tree, BINARY one file.
  // Disk-image fixtures carry no symbolic links (7zz reads none from ISO 9660), zip archives do.
  void build(const std::string& type, std::function<void(zov::testing::TestPackageOptions&)> adjust = {}) {
    // The tree is made on the first build only. A later rebuild reuses it and keeps the first
    // call's choice for the third argument, which is false only for DMG.
    if (!exists(dir_ / "source")) zov::testing::makeSourceTree(dir_ / "source", 300000, type != "DMG");
    zov::testing::TestPackageOptions options;
    options.type = type;
    options.source = type == "BINARY" ? dir_ / "source/share/data.bin" : dir_ / "source";
    // The server's package URL is written into the package, so the package only works from this
    // server.
    options.urlPrefix = packageUrl();
    if (adjust) adjust(options);
    zov::testing::buildTestPackage(www("pkg"), options);
  }

  std::string www(const std::string& relative) const { return dir_ / ("www/" + relative); }
  std::string packageUrl() const { return server_->httpUrl() + "/pkg/"; }

  // The package operation fetches the manifest from its URL, while manifestRequest passes the
  // manifest text itself. Both turn signature validation off.
  PDMInitData packageRequest(const std::string& location) const {
    PDMInitData data;
    data.operationType = PDM_OPERATION_PACKAGE;
    data.initiatorURL = packageUrl() + "manifest.xml";
    data.baseURL = packageUrl();
    data.operationLocation = location;
    data.validateSignature = false;
    return data;
  }

  PDMInitData manifestRequest(const std::string& location) const {
    PDMInitData data;
    data.operationType = PDM_OPERATION_PACKAGE_FROM_MANIFEST;
    // The text is read at request time, so it includes any change made to the served manifest
    // after build.
    data.initiatorData = zov::testing::readFile(www("pkg/manifest.xml"));
    data.baseURL = packageUrl();
    data.operationLocation = location;
    data.validateSignature = false;
    return data;
  }

  // The operation's own folder under /tmp went with it, and so did any disk image it attached.
  void expectNoOperationFolderLeft(const OperationResult& result) {
    ASSERT_FALSE(result.record.operationFolder.empty());
    // rfind with position 0 tests only for a prefix, so this checks that the folder lies directly
    // under /tmp.
    EXPECT_EQ(result.record.operationFolder.rfind("/tmp/", 0), 0u) << result.record.operationFolder;
    EXPECT_FALSE(exists(result.record.operationFolder)) << result.record.operationFolder;
    std::string readme = zov::testing::readFile(dir_ / "source/README.txt");
    // Finds any folder under /tmp holding a README.txt with this tree's contents. An unpacked or
    // attached copy of the package would be one.
    EXPECT_TRUE(zov::testing::foldersUnderTmpHolding("README.txt", readme).empty());
    // Digests of this test's own tree: no other test's folder holds the same validation file. A
    // removed or emptied one is no such mark, as tests running alongside may hold an empty one too.
    std::string validation = zov::testing::readFile(www("pkg/validation.xml"));
    if (!validation.empty()) {
      EXPECT_TRUE(zov::testing::foldersUnderTmpHolding("validation.xml", validation).empty());
    }
  }

  // Members are destroyed in reverse order, so the server stops before the temporary directory is
  // removed.
  TempDir dir_;
  // Its logger's lines go into failure messages, and the broken-package cases search them.
  ScopedPdmLogger log_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(PackageOperationTest, ZipPackageIsUnpackedIntoTheLocation) {
  build("ZIP");
  OperationResult result = zov::testing::runOperation(
      packageRequest(dir_ / "out"), std::chrono::seconds(60), [](PDMInstance& instance) {
        PDMOperationRecord record;
        instance.context->getOperationRecord(&record);
        struct stat info;
        if (lstat(record.operationFolder.c_str(), &info) != 0) {
          return std::string("no operation folder");
        }
        // Masking with 0777 keeps only the permission bits. For example, mode 040700 gives 0700,
        // which passes, while 040755 does not.
        return S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700
                   ? std::string()
                   : std::string("operation folder not private");
      });
  EXPECT_EQ(result.probeFinding, "") << "the download folder under /tmp is private while it is used";
  // ASSERT stops the test here, so the output checks never run on a failed operation. The failure
  // message carries the status text and the whole log.
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  EXPECT_EQ(result.progress.percent, 100);
  EXPECT_GT(result.progress.assetSize, 0u);
  // The percentages must never decrease between notifications, and the last one must be 100.
  EXPECT_TRUE(zov::testing::neverFalls(result.notifiedPercents));
  ASSERT_GE(result.notifiedPercents.size(), 4u);
  EXPECT_EQ(result.notifiedPercents.back(), 100);
  // Manifest and validation each finish at their 5 %.
  EXPECT_NE(std::find(result.notifiedPercents.begin(), result.notifiedPercents.end(), 5),
            result.notifiedPercents.end());
  EXPECT_NE(std::find(result.notifiedPercents.begin(), result.notifiedPercents.end(), 10),
            result.notifiedPercents.end());
  expectNoOperationFolderLeft(result);
}

TEST_F(PackageOperationTest, DiskImagePackageIsCopiedIntoTheLocation) {
  build("DMG");
  OperationResult result = zov::testing::runOperation(packageRequest(dir_ / "out"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  EXPECT_TRUE(zov::testing::neverFalls(result.notifiedPercents));
  EXPECT_EQ(result.notifiedPercents.back(), 100);
  expectNoOperationFolderLeft(result);
}

// The self-update flow: the proxy asks for credentials, the operation waits in run state 2, the
// client hands credentials over and resumes from another thread, and the package completes.
TEST_F(PackageOperationTest, ProxyCredentialsGivenOnResumeCompleteThePackage) {
  build("ZIP");
  zov::testing::TinyproxyOptions proxyOptions;
  proxyOptions.user = "proxyuser";
  proxyOptions.password = "proxy-secret";
  zov::testing::TinyproxyServer proxy(proxyOptions);
  // The settings name the proxy as httpProxy and leave noProxy empty.
  zov::testing::ScopedSettings settings("httpProxy = " + proxy.url() + "\nnoProxy =\n");

  PDMInstance instance;
  // create, init and start must come in this order. Each step's result is asserted before the next
  // one runs.
  PDMInstance::create(&instance);
  zov::testing::RecordingIntercept intercept;
  PDMInitData data = packageRequest(dir_ / "out");
  // The intercept records the notified percents that are checked at the end.
  data.intercept = &intercept;
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  PDMProgress progress = zov::testing::waitForEnd(&instance);
  ASSERT_EQ(progress.runState, PDM_PAUSED_BY_ERROR) << log_.logger().dump();
  PDMStatus status(0, true, "");
  PDMInstance::getStatus(&instance, &status);
  EXPECT_EQ(status.code, ERROR_PROXY_AUTHENTICATION_REQUIRED);
  EXPECT_TRUE(status.retryable);
  // Only the start and one part of the status text are checked. The rest of it varies.
  EXPECT_EQ(status.text.rfind("P:-8,PS:", 0), 0u) << status.text;
  EXPECT_NE(status.text.find(",G:-8"), std::string::npos) << status.text;

  // Credentials and resume come from another thread. join makes both calls finish before the
  // status is read again.
  std::thread client([&] {
    DLEPrefStruct preferences;
    preferences.proxyUserName = "proxyuser";
    preferences.proxyPassword = "proxy-secret";
    EXPECT_EQ(PDMInstance::setDLEPrefs(&instance, preferences), PDM_OK);
    EXPECT_EQ(PDMInstance::resume(&instance), PDM_OK);
  });
  client.join();
  PDMInstance::getStatus(&instance, &status);
  EXPECT_EQ(status.code, 0) << "resume clears the status";
  // runState is a set of bits, so any one end bit stops the wait.
  progress = zov::testing::waitUntil(&instance, [](const PDMProgress& p) {
    return (p.runState & (PDM_FAILED | PDM_COMPLETE | PDM_PAUSED_BY_ERROR)) != 0;
  });
  EXPECT_EQ(progress.runState, PDM_COMPLETE) << log_.logger().dump();
  // The instance is destroyed before the output is compared.
  PDMInstance::destroy(&instance);
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  EXPECT_TRUE(zov::testing::neverFalls(intercept.percents()));
  // No log line may contain the proxy password.
  for (const auto& line : log_.logger().lines()) {
    EXPECT_EQ(line.message.find("proxy-secret"), std::string::npos) << line.message;
  }
}

// Destroying an operation in the middle of its asset download closes the download, ends the manager
// thread before it returns, and takes the operation's folder under /tmp with it.
TEST_F(PackageOperationTest, DestroyDuringTheAssetDownloadEndsEverything) {
  NginxOptions options;
  options.documentRoot = dir_ / "www";
  // asset.zip is sent slowly, so the operation is still downloading it when destroy is called.
  options.serverConfig = "location /pkg/asset.zip { limit_rate 8k; }";
  server_ = std::make_unique<NginxServer>(options);
  // build runs after the server is replaced, so the package names the rate-limited server.
  build("ZIP");
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, packageRequest(dir_ / "out")), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  // Past manifest and validation file (5 + 5), the asset's first bytes have arrived.
  PDMProgress progress = zov::testing::waitUntil(
      &instance, [](const PDMProgress& p) { return p.percent > 10 || (p.runState & ~PDM_RUNNING) != 0; });
  ASSERT_EQ(progress.runState, PDM_RUNNING) << log_.logger().dump();
  PDMOperationRecord record;
  instance.context->getOperationRecord(&record);
  ASSERT_TRUE(exists(record.operationFolder));
  // The size of the served asset is taken before destroy, as the bound for the bytes actually
  // sent.
  const auto assetSize = static_cast<long long>(std::filesystem::file_size(www("pkg/asset.zip")));
  PDMInstance::destroy(&instance);
  EXPECT_EQ(instance.context, nullptr);
  // A destroy that waited for the slow asset instead of stopping it would have let it arrive whole.
  long long assetBytes = 0;
  // Bytes are summed over every GET of the asset, so several partial requests still count
  // together.
  for (const auto& entry : server_->accessLogEntries()) {
    if (entry.uri == "/pkg/asset.zip" && entry.method == "GET") assetBytes += entry.bytesSent;
  }
  EXPECT_LT(assetBytes, assetSize);
  EXPECT_FALSE(exists(record.operationFolder)) << record.operationFolder;
  // The location is never created when the operation stops before it completes.
  EXPECT_FALSE(exists(dir_ / "out"));
}

TEST_F(PackageOperationTest, AbsoluteLocationsWork) {
  build("ZIP", [](auto& options) {
    options.absoluteAsset = true;
    options.absoluteValidation = true;
  });
  PDMInitData data = packageRequest(dir_ / "out");
  // With an empty baseURL, the operation can only complete if the asset and validation locations
  // are absolute.
  data.baseURL = "";
  OperationResult result = zov::testing::runOperation(data);
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
}

// An asset location that does not begin with "http" is put behind the manifest's folder as it stands.
TEST_F(PackageOperationTest, AssetLocationWithoutSchemeFollowsTheManifestFolder) {
  build("ZIP");
  zov::testing::replaceInFile(www("pkg/manifest.xml"), "<asset_rel_path>asset.zip</asset_rel_path>",
                              "<asset_path>/asset.zip</asset_path>");
  OperationResult result = zov::testing::runOperation(packageRequest(dir_ / "out"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  // With the location "/asset.zip", the URL must equal packageUrl() + "asset.zip", so the result
  // is …/pkg/asset.zip with one slash between folder and name.
  EXPECT_EQ(result.record.assetURL, packageUrl() + "asset.zip");
}

TEST_F(PackageOperationTest, ManifestTextWithBinaryAssetLeavesTheFileInTheLocation) {
  // A binary asset built without actions is left in the location as downloaded.
  build("BINARY", [](auto& options) { options.withActions = false; });
  // A manifest-text operation needs its location to exist already;
  // ManifestTextNeedsAnExistingLocation shows the failure when it does not.
  ASSERT_EQ(mkdir((dir_ / "op").c_str(), 0700), 0);
  OperationResult result = zov::testing::runOperation(manifestRequest(dir_ / "op"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "op/asset.bin"),
            zov::testing::readFile(dir_ / "source/share/data.bin"));
  EXPECT_TRUE(exists(dir_ / "op/validation.xml"));
  EXPECT_TRUE(zov::testing::neverFalls(result.notifiedPercents));
  EXPECT_EQ(result.notifiedPercents.back(), 100);
  EXPECT_FALSE(exists(www("pkg/manifest.xml.ptvdownload")));
}

// An asset that is one validation segment is the engine's one segment too, whatever that segment's
// size: such a layout lines up and downloads.
class OneSegmentAssetTest : public PackageOperationTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(OneSegmentAssetTest, DownloadsWithAnUnusualSegmentSize) {
  // A file of 10000 bytes is smaller than both segment sizes tested, so the whole file is one
  // segment.
  zov::testing::writeFile(dir_ / "small.bin", zov::testing::pseudoRandomBytes(10000, 7));
  build("BINARY", [&](auto& options) {
    options.source = dir_ / "small.bin";
    options.segmentSize = GetParam();
    options.withActions = false;
  });
  ASSERT_EQ(mkdir((dir_ / "op").c_str(), 0700), 0);
  OperationResult result = zov::testing::runOperation(manifestRequest(dir_ / "op"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "op/asset.bin"), zov::testing::readFile(dir_ / "small.bin"));
}

// The parameters are 10240 and the largest uint32_t value, and the test names come out as
// Segment10240 and Segment4294967295.
INSTANTIATE_TEST_SUITE_P(SegmentSizes, OneSegmentAssetTest, ::testing::Values(10240u, 0xFFFFFFFFu),
                         [](const auto& info) { return "Segment" + std::to_string(info.param); });

TEST_F(PackageOperationTest, ManifestTextWithZipAssetUnpacksBesideTheDownloads) {
  build("ZIP");
  ASSERT_EQ(mkdir((dir_ / "op").c_str(), 0700), 0);
  OperationResult result = zov::testing::runOperation(manifestRequest(dir_ / "op"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
  zov::testing::CommandResult diff =
      zov::testing::runCommand({"diff", "-r", "--no-dereference", "-x", "asset.zip", "-x", "validation.xml",
                                dir_ / "source", dir_ / "op"});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;
  EXPECT_TRUE(exists(dir_ / "op"));
}

TEST_F(PackageOperationTest, ManifestTextNeedsAnExistingLocation) {
  build("ZIP");
  OperationResult result = zov::testing::runOperation(manifestRequest(dir_ / "missing"));
  // The location is not created for a manifest-text operation that fails this way.
  EXPECT_EQ(result.progress.runState, PDM_FAILED);
  EXPECT_EQ(result.status.code, PDM_ERROR_FILE_SYSTEM);
  EXPECT_EQ(result.status.text, "P:-190");
  EXPECT_FALSE(exists(dir_ / "missing"));
}

// Declared early because BrokenPackageCase's damage function takes a reference to this class
// before it is defined.
class BrokenPackageTest;

struct BrokenPackageCase {
  const char* name;
  std::function<void(BrokenPackageTest&)> damage;
  // The status code expected after the damaged package runs.
  int32_t code;
  std::string message;  // a line the failure logs; empty: none checked
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenPackageCase& value, std::ostream* out) { *out << value.name; }

// The public wrappers let the case lambdas, which are outside the class, reach the fixture's
// protected build, www and dir_.
class BrokenPackageTest : public PackageOperationTest,
                          public ::testing::WithParamInterface<BrokenPackageCase> {
 public:
  void replaceIn(const std::string& file, const std::string& from, const std::string& to) {
    zov::testing::replaceInFile(www("pkg/" + file), from, to);
  }
  void write(const std::string& file, const std::string& text) {
    zov::testing::writeFile(www("pkg/" + file), text);
  }
  // An ASSERT failure inside a void helper returns only from the helper. The test itself goes on
  // running.
  void remove(const std::string& file) { ASSERT_EQ(unlink(www("pkg/" + file).c_str()), 0); }
  void rebuild(const std::string& type, std::function<void(zov::testing::TestPackageOptions&)> adjust) {
    build(type, std::move(adjust));
  }
  std::string packageFile(const std::string& file) { return www("pkg/" + file); }
  std::string scratch(const std::string& file) { return dir_ / file; }
};

// Package files that are missing, malformed or inconsistent, and assets that cannot be unpacked, fail
// the operation with their code; nothing stays under /tmp.
TEST_P(BrokenPackageTest, FailsWithItsCode) {
  // Every case starts from a good zip package. damage then edits the served files or rebuilds the
  // package.
  build("ZIP");
  GetParam().damage(*this);
  OperationResult result = zov::testing::runOperation(packageRequest(dir_ / "out"));
  // Download failures may end paused by error instead of failed, so either bit is accepted here.
  EXPECT_NE(result.progress.runState & (PDM_FAILED | PDM_PAUSED_BY_ERROR), 0) << log_.logger().dump();
  EXPECT_EQ(result.status.code, GetParam().code) << result.status.text << "\n" << log_.logger().dump();
  // A failed download names the engine's codes after the package code; other failures only the latter.
  const bool downloadFailed =
      GetParam().code == PDM_ERROR_DOWNLOAD || GetParam().code == ERROR_HTTP_INVALID_URL;
  if (downloadFailed) {
    EXPECT_EQ(result.status.text.rfind("P:" + std::to_string(GetParam().code) + ",PS:", 0), 0u)
        << result.status.text;
  } else {
    EXPECT_EQ(result.status.text, "P:" + std::to_string(GetParam().code));
    // Non-download failures must end as plain failures that cannot be retried.
    EXPECT_EQ(result.progress.runState, PDM_FAILED);
    EXPECT_FALSE(result.status.retryable);
  }
  if (!GetParam().message.empty()) {
    EXPECT_TRUE(log_.logger().hasMessage(GetParam().message)) << log_.logger().dump();
    // Without its extra column the logger drops the line, and the reason never reaches the log.
    EXPECT_FALSE(log_.logger().find(GetParam().message).extra.empty()) << GetParam().message;
  }
  // Action failures are exempt from these checks: such cases are not required to leave the
  // location absent or the percent below 100.
  if (GetParam().code != PDM_ERROR_ACTION_FAILED) {
    EXPECT_FALSE(exists(dir_ / "out"));
    EXPECT_LT(result.progress.percent, 100);
  }
  expectNoOperationFolderLeft(result);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BrokenPackageTest,
    ::testing::Values(
        BrokenPackageCase{"ManifestMissing", [](auto& t) { t.remove("manifest.xml"); },
                          ERROR_HTTP_INVALID_URL, ""},
        BrokenPackageCase{"ManifestNotXml", [](auto& t) { t.write("manifest.xml", "not xml at all"); },
                          PDM_ERROR_INVALID_DATA, ""},
        BrokenPackageCase{"ManifestWithoutVersion",
                          [](auto& t) { t.replaceIn("manifest.xml", "<version>1.0</version>", ""); },
                          PDM_ERROR_INVALID_DATA, "Could not find manifest version"},
        BrokenPackageCase{"ManifestWithoutAssets",
                          [](auto& t) {
                            // The manifest keeps a version but has an empty asset list.
                            t.write("manifest.xml", "<manifest><version>1</version><asset_list/></manifest>");
                          },
                          PDM_ERROR_INVALID_DATA, "Could not find the asset info in manifest file"},
        BrokenPackageCase{"UnknownAssetType",
                          [](auto& t) {
                            t.replaceIn("manifest.xml", "<asset_type>ZIP</asset_type>",
                                        "<asset_type>TAR</asset_type>");
                          },
                          PDM_ERROR_INVALID_DATA, "This asset type is not supported"},
        BrokenPackageCase{
            "AssetSizeOffByOne",
            [](auto& t) {
              // The size comes from the served asset. For example, 12345 in the manifest becomes
              // 12346, while the validation data still says 12345.
              std::string size = std::to_string(zov::testing::readFile(t.packageFile("asset.zip")).size());
              t.replaceIn("manifest.xml", "<asset_size>" + size + "</asset_size>",
                          "<asset_size>" + std::to_string(std::stoull(size) + 1) + "</asset_size>");
            },
            PDM_ERROR_INVALID_DATA, "The size of asset does not match with the size in the validator"},
        BrokenPackageCase{"AssetLocationNamesNoFile",
                          [](auto& t) {
                            // A location ending in "/" names a folder, not a file.
                            t.replaceIn("manifest.xml", "<asset_rel_path>asset.zip</asset_rel_path>",
                                        "<asset_rel_path>sub/</asset_rel_path>");
                          },
                          PDM_ERROR_INVALID_DATA, ""},
        BrokenPackageCase{"ValidationMissing", [](auto& t) { t.remove("validation.xml"); },
                          ERROR_HTTP_INVALID_URL, ""},
        BrokenPackageCase{"ValidationNotXml", [](auto& t) { t.write("validation.xml", ""); },
                          PDM_ERROR_INVALID_DATA, ""},
        BrokenPackageCase{"ValidationCountMismatch",
                          [](auto& t) { t.replaceIn("validation.xml", "<segmentCount>", "<segmentCount>1"); },
                          PDM_ERROR_INVALID_DATA,
                          "Validation data for asset sequence number 1 could not be initialized"},
        BrokenPackageCase{
            "SegmentsLargerThanTheEngineCuts",
            [](auto& t) {
              // More than one engine segment (4 MiB) inside one validation segment of 8 MiB.
              zov::testing::writeFile(t.scratch("large.bin"), zov::testing::pseudoRandomBytes(0x500000, 3));
              // 0x500000 bytes is 5 MiB, and the segment size 0x800000 is 8388608, the number the
              // expected message names.
              t.rebuild("BINARY", [&](auto& options) {
                options.source = t.scratch("large.bin");
                options.segmentSize = 0x800000;
              });
            },
            PDM_ERROR_INVALID_DATA, "The segment size 8388608 of the validation data is not supported"},
        BrokenPackageCase{
            "SegmentsSmallerThanTheEngineCuts",
            [](auto& t) { t.rebuild("ZIP", [](auto& options) { options.segmentSize = 4096; }); },
            PDM_ERROR_INVALID_DATA, "The segment size 4096 of the validation data is not supported"},
        BrokenPackageCase{
            "ArchiveThatDoesNotExtract",
            [](auto& t) {
              std::string bytes = zov::testing::readFile(t.packageFile("asset.zip"));
              // Cutting the last 100 bytes leaves a zip that no longer extracts.
              zov::testing::writeFile(t.scratch("damaged.zip"), bytes.substr(0, bytes.size() - 100));
              // Building it as BINARY makes the validation data match the damaged bytes, so the
              // download succeeds.
              t.rebuild("BINARY", [&](auto& options) {
                options.source = t.scratch("damaged.zip");
                options.assetName = "asset.zip";
              });
              // Relabelling the asset as ZIP makes the operation try to extract the damaged
              // archive, and that step fails.
              t.replaceIn("manifest.xml", "<asset_type>BINARY</asset_type>", "<asset_type>ZIP</asset_type>");
            },
            PDM_ERROR_ACTION_FAILED, "Error in creating the process for extraction."},
        BrokenPackageCase{"BinaryAssetWithExtractAction", [](auto& t) { t.rebuild("BINARY", {}); },
                          PDM_ERROR_ACTION_FAILED, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavix::PackageDownloadManager
