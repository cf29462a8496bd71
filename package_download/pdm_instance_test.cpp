/*
 * Tests the client handle end to end: the default records, the order of init's request checks, the
 * run-state rules for start, resume and cancel, and real downloads from a local HTTP server. The
 * server hosts a small XML file and a 1 MiB pseudo-random file, and also serves them through a
 * rate-limited /slow/ path. Most tests go through runOperation and check the start result, final
 * progress, status, record, and the percents and statuses the intercept received. Other tests
 * drive a PDMInstance by hand from several threads to check cancel, restart, resume and calls made
 * from inside the callback. ScopedPdmLogger captures log lines so tests can check message text,
 * level and component.
 */
#include "package_download/pdm_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "package_download/pdm_context.h"
#include "package_download/tests/pdm_run.h"
#include "package_download/tests/pdm_test_support.h"
#include "testing/precondition.h"
#include "testing/services/nginx_server.h"
#include "testing/services/run_command.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::NginxOptions;
using zov::testing::NginxServer;
using zov::testing::ScopedPdmLogger;
using zov::testing::TempDir;

// Fixes the defaults the rest of the suite relies on: percent -1 means no progress yet, and a
// fresh request is a file operation with signature checks on and no intercept. Its engine segment
// size is 0x200000 bytes, which is 2 MiB.
TEST(PDMRecordsTest, FreshRecordsHoldTheirDefaults) {
  PDMProgress progress;
  EXPECT_EQ(progress.percent, -1);
  EXPECT_EQ(progress.assetSize, 0u);
  EXPECT_EQ(progress.runState, PDM_STOPPED);
  PDMInitData data;
  EXPECT_EQ(data.operationType, PDM_OPERATION_FILE);
  EXPECT_TRUE(data.reservedFlag);
  EXPECT_TRUE(data.validateSignature);
  EXPECT_EQ(data.intercept, nullptr);
  EXPECT_EQ(data.dlePrefs.segmentSize, 0x200000u);
}

// Before create there is no context, so PDMInstance itself answers -40. After create the
// uninitialised context answers it. getProgress still returns 0 with the stopped run state, and
// calling destroy twice is harmless.
TEST(PDMInstanceTest, OperationsBeforeInitAnswerNotInitialised) {
  PDMInstance instance;
  EXPECT_EQ(PDMInstance::start(&instance), PDM_RESULT_NOT_INITIALISED) << "no context yet";
  PDMInstance::create(&instance);
  ASSERT_NE(instance.context, nullptr);
  EXPECT_EQ(PDMInstance::start(&instance), PDM_RESULT_NOT_INITIALISED);
  EXPECT_EQ(PDMInstance::resume(&instance), PDM_RESULT_NOT_INITIALISED);
  EXPECT_EQ(PDMInstance::cancel(&instance), PDM_RESULT_NOT_INITIALISED);
  PDMProgress progress;
  EXPECT_EQ(PDMInstance::getProgress(&instance, &progress), PDM_OK);
  EXPECT_EQ(progress.runState, PDM_STOPPED);
  PDMInstance::destroy(&instance);
  EXPECT_EQ(instance.context, nullptr);
  PDMInstance::destroy(&instance);
}

// One init request with its type, initiator URL and data, and location, plus the expected result
// and, when not empty, the log line expected at level 50 from the PackageDownloadManager
// component.
struct InitCase {
  const char* name;
  int32_t type;
  std::string initiatorURL;
  std::string initiatorData;
  std::string location;
  int32_t result;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InitCase& value, std::ostream* out) { *out << value.name; }

class PDMInitTest : public ::testing::TestWithParam<InitCase> {};

// Runs one request through init's checks; isInitialised must match the result, so a refused init
// leaves a fresh context uninitialised.
TEST_P(PDMInitTest, ChecksTheRequestInOrder) {
  ScopedPdmLogger log;
  PDMInstance instance;
  PDMInstance::create(&instance);
  PDMInitData data;
  data.operationType = GetParam().type;
  data.initiatorURL = GetParam().initiatorURL;
  data.initiatorData = GetParam().initiatorData;
  data.operationLocation = GetParam().location;
  EXPECT_EQ(PDMInstance::init(&instance, data), GetParam().result);
  EXPECT_EQ(instance.context->isInitialised(), GetParam().result == PDM_OK);
  if (!GetParam().message.empty()) {
    zov::testing::CapturedLine line = log.logger().find(GetParam().message);
    EXPECT_EQ(line.level, 50) << log.logger().dump();
    EXPECT_EQ(line.component, "PackageDownloadManager");
  }
}

// The cases show the order of the checks and the rules for each type. The URL is checked before
// the location, so with both empty the URL message appears. Type 2 needs initiator data but no
// URL. Unknown type 9 is accepted when it has a URL and a location. Each case's name becomes the
// test name.
INSTANTIATE_TEST_SUITE_P(
    Requests, PDMInitTest,
    ::testing::Values(InitCase{"FileWithoutUrl", 1, "", "", "/tmp/x", -10,
                               "Failed to Init PDM instance as the initiator URL is empty"},
                      InitCase{"PackageWithoutUrl", 0, "", "", "/tmp/x", -10,
                               "Failed to Init PDM instance as the initiator URL is empty"},
                      InitCase{"UrlCheckedBeforeLocation", 1, "", "", "", -10,
                               "Failed to Init PDM instance as the initiator URL is empty"},
                      InitCase{"NoLocation", 1, "http://h/f", "", "", -10,
                               "Failed to Init PDM instance as the operation URL is empty"},
                      InitCase{"ManifestTextMissing", 2, "", "", "/tmp/x", -10,
                               "Failed to Init PDM instance as the initiator data is empty"},
                      InitCase{"ManifestTextWithoutUrl", 2, "", "<manifest/>", "/tmp/x", 0, ""},
                      InitCase{"File", 1, "http://h/f", "", "/tmp/x", 0, ""},
                      InitCase{"UnknownTypeWithUrl", 9, "http://h/f", "", "/tmp/x", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused init leaves the earlier accepted request in place, so the context stays initialised.
TEST(PDMInstanceTest, RefusedInitKeepsThePreviousRequest) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  PDMInitData good;
  good.initiatorURL = "http://127.0.0.1:1/f";
  good.operationLocation = "/tmp/location";
  ASSERT_EQ(PDMInstance::init(&instance, good), PDM_OK);
  PDMInitData bad;
  EXPECT_EQ(PDMInstance::init(&instance, bad), PDM_RESULT_BAD_INIT_DATA);
  EXPECT_TRUE(instance.context->isInitialised());
}

// Without start the run state never leaves stopped: resume is refused with -1 because nothing is
// paused, but cancel still answers 0.
TEST(PDMInstanceTest, InitialisedButNeverStartedStaysStopped) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  PDMInitData data;
  data.initiatorURL = "http://127.0.0.1:1/f";
  data.operationLocation = "/tmp/location";
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  EXPECT_EQ(PDMInstance::resume(&instance), PDM_RESULT_FAILED);
  EXPECT_EQ(PDMInstance::cancel(&instance), PDM_OK);
  PDMProgress progress;
  PDMInstance::getProgress(&instance, &progress);
  EXPECT_EQ(progress.percent, -1);
  EXPECT_EQ(progress.runState, PDM_STOPPED);
}

// An operation type that no workflow handles still runs to complete, but percent stays -1 and the
// intercept receives no percent at all.
TEST(PDMInstanceTest, UnknownOperationTypeCompletesWithoutProgress) {
  TempDir dir;
  PDMInitData data;
  data.operationType = 9;
  data.initiatorURL = "http://127.0.0.1:1/f";
  data.operationLocation = dir.path();
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  EXPECT_EQ(result.startResult, PDM_OK);
  EXPECT_EQ(result.progress.runState, PDM_COMPLETE);
  EXPECT_EQ(result.progress.percent, -1);
  EXPECT_TRUE(result.notifiedPercents.empty());
}

// One file served by nginx, fetched by operations of type 1.
class FileOperationTest : public ::testing::Test {
 protected:
  // The /slow/ location serves the same folder at 100 KB/s, so the 1 MiB file takes about ten
  // seconds to arrive. That leaves time for progress reports, cancel and restart while the
  // transfer is still going.
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "www").c_str(), 0700), 0);
    zov::testing::writeFile(dir_ / "www/applications.xml", "<applications><application/></applications>\n");
    zov::testing::writeFile(dir_ / "www/big.bin", zov::testing::pseudoRandomBytes(1 << 20, 4));
    NginxOptions options;
    options.documentRoot = dir_ / "www";
    options.serverConfig = "location /slow/ { alias " + (dir_ / "www/") + "; limit_rate 100k; }";
    server_ = std::make_unique<NginxServer>(options);
  }

  // File requests default to single-stream engine downloads with signature checks off; tests that
  // need segments or signatures change those fields afterwards.
  PDMInitData fileRequest(const std::string& path, const std::string& location) {
    PDMInitData data;
    data.operationType = PDM_OPERATION_FILE;
    data.initiatorURL = server_->httpUrl() + path;
    data.operationLocation = location;
    data.validateSignature = false;
    data.dlePrefs.singleStream = 1;
    return data;
  }

  TempDir dir_;
  ScopedPdmLogger log_;
  std::unique_ptr<NginxServer> server_;
};

// The missing parent folders new/sub are created, and targetFileName replaces the name taken from
// the URL. The last notified percent is 100 and no notified percent is lower than the one before
// it.
TEST_F(FileOperationTest, DownloadsIntoAFolderItMakes) {
  PDMInitData data = fileRequest("/applications.xml", dir_ / "new/sub");
  data.targetFileName = "apps.xml";
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << log_.logger().dump();
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.status.text, "");
  EXPECT_EQ(zov::testing::readFile(dir_ / "new/sub/apps.xml"),
            zov::testing::readFile(dir_ / "www/applications.xml"));
  EXPECT_EQ(result.progress.percent, 100);
  EXPECT_EQ(result.notifiedPercents.back(), 100);
  EXPECT_TRUE(zov::testing::neverFalls(result.notifiedPercents));
}

// With no targetFileName, the file is saved under the URL's last path element, applications.xml.
TEST_F(FileOperationTest, NameComesFromTheUrlWhenNoneIsGiven) {
  zov::testing::OperationResult result =
      zov::testing::runOperation(fileRequest("/applications.xml", dir_ / "out"));
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/applications.xml"),
            zov::testing::readFile(dir_ / "www/applications.xml"));
}

// With 0x40000-byte segments the 1 MiB file is split into four segments, and the slow location
// gives time for at least two percent notifications before the final 100.
TEST_F(FileOperationTest, SegmentedDownloadReportsRisingProgress) {
  PDMInitData data = fileRequest("/slow/big.bin", dir_ / "out");
  data.dlePrefs.singleStream = 0;
  data.dlePrefs.segmentSize = 0x40000;
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  ASSERT_EQ(result.progress.runState, PDM_COMPLETE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/big.bin"), zov::testing::readFile(dir_ / "www/big.bin"));
  ASSERT_GE(result.notifiedPercents.size(), 2u);
  EXPECT_LT(result.notifiedPercents.front(), 100);
  for (size_t i = 1; i < result.notifiedPercents.size(); ++i) {
    EXPECT_GT(result.notifiedPercents[i], result.notifiedPercents[i - 1]) << "only growth is sent";
  }
  EXPECT_EQ(result.notifiedPercents.back(), 100);
}

// A file operation that must fail, with the status code and status text it has to report.
struct FailureCase {
  const char* name;
  std::string path;      // below the server
  std::string location;  // below the test folder; "" = a file's sub-folder
  int32_t code;
  std::string text;  // expected exactly; empty: only the prefix "P:<code>," is checked
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class FileOperationFailureTest : public FileOperationTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

// A plain file named a-file makes the folder a-file/sub impossible to create, which produces the
// -190 case. Whatever the failure, exactly one status notification must reach the intercept.
TEST_P(FileOperationFailureTest, ReportsTheMappedCode) {
  zov::testing::writeFile(dir_ / "a-file", "x");
  std::string location = GetParam().location.empty() ? dir_ / "a-file/sub" : dir_ / GetParam().location;
  zov::testing::OperationResult result = zov::testing::runOperation(fileRequest(GetParam().path, location));
  EXPECT_EQ(result.startResult, PDM_OK);
  // Run states are bit values, so this mask accepts either failed or paused by error.
  EXPECT_NE(result.progress.runState & (PDM_FAILED | PDM_PAUSED_BY_ERROR), 0) << log_.logger().dump();
  EXPECT_EQ(result.status.code, GetParam().code) << result.status.text << "\n" << log_.logger().dump();
  if (!GetParam().text.empty()) {
    EXPECT_EQ(result.status.text, GetParam().text);
  } else {
    EXPECT_EQ(result.status.text.rfind("P:" + std::to_string(GetParam().code) + ",PS:", 0), 0u)
        << result.status.text;
    EXPECT_NE(result.status.text.find(",G:-"), std::string::npos) << result.status.text;
  }
  ASSERT_EQ(result.notifiedStatuses.size(), 1u);
  EXPECT_EQ(result.notifiedStatuses[0].code, GetParam().code);
}

// A URL ending in "/" or ".." gives no usable file name, which yields -3. A missing file yields
// the HTTP error code followed by engine codes that vary, so for that case only the "P:<code>,PS:"
// prefix and a ",G:-" part are checked.
INSTANTIATE_TEST_SUITE_P(
    Failures, FileOperationFailureTest,
    ::testing::Values(FailureCase{"LocationCannotBeMade", "/applications.xml", "", -190, "P:-190"},
                      FailureCase{"UrlNamesNoFile", "/", "out", -3, "P:-3"},
                      FailureCase{"UrlNamesTheParent", "/x/..", "out", -3, "P:-3"},
                      FailureCase{"NotFound", "/missing.xml", "out", ERROR_HTTP_INVALID_URL, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A package operation whose folder under /tmp cannot be made fails at its first step with -190 and
// fetches nothing (it never falls back to the current folder).
TEST_F(FileOperationTest, PackageFolderThatCannotBeMadeFailsTheFirstStep) {
  PDMInitData data;
  data.operationType = PDM_OPERATION_PACKAGE;
  data.initiatorURL = server_->httpUrl() + "/manifest.xml";
  data.operationLocation = dir_ / "out";
  data.validateSignature = false;
  // This test needs /tmp to be unwritable, which only works when this process has a private /tmp;
  // the precondition requires one.
  ZOV_REQUIRE(zov::testing::setPrivateTmpWritable(false), "no /tmp of this process's own");
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  // Write access is restored before any expectation runs, so a failed check never leaves /tmp
  // read-only.
  ASSERT_TRUE(zov::testing::setPrivateTmpWritable(true));
  EXPECT_EQ(result.startResult, PDM_OK);
  EXPECT_EQ(result.progress.runState, PDM_FAILED) << log_.logger().dump();
  EXPECT_EQ(result.status.code, PDM_ERROR_FILE_SYSTEM);
  EXPECT_EQ(result.status.text, "P:-190");
  // The record's operation folder stays empty because the folder was never created.
  EXPECT_EQ(result.record.operationFolder, "");
  EXPECT_TRUE(log_.logger().hasMessage("Failed to create folder at temp location for download operations"));
  EXPECT_TRUE(server_->accessLogEntries().empty()) << "nothing is fetched";
  EXPECT_TRUE(result.notifiedPercents.empty());
}

// A file with no signature fails the signature state for good: the run ends failed, not paused,
// and the status is not retryable.
TEST_F(FileOperationTest, UnsignedFileFailsTheSignatureState) {
  PDMInitData data = fileRequest("/applications.xml", dir_ / "out");
  data.validateSignature = true;
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  EXPECT_EQ(result.progress.runState, PDM_FAILED);
  EXPECT_EQ(result.status.code, PDM_ERROR_SIGNATURE);
  EXPECT_EQ(result.status.text, "P:-220");
  EXPECT_FALSE(result.status.retryable);
}

// The subject of the signing certificate, whether one byte is changed after signing, and whether
// the signature state must pass.
struct SignatureCase {
  const char* name;
  std::string signerSubject;
  bool alterAfterSigning;
  bool passes;
};

void PrintTo(const SignatureCase& value, std::ostream* out) { *out << value.name; }

class SignatureCheckTest : public FileOperationTest, public ::testing::WithParamInterface<SignatureCase> {};

// The downloaded file passes the signature state only when it verifies against the trust anchor with a
// chain naming the maker.
TEST_P(SignatureCheckTest, OnlyTheMakersIntactSignaturePasses) {
  zov::testing::TestCertificateAuthority authority;
  zov::testing::CertificateFiles signer = authority.issueCodeSigningCertificate(GetParam().signerSubject);
  std::string file = dir_ / "www/engine.bin";
  zov::testing::writeFile(file, zov::testing::pseudoRandomBytes(5000, 8));
  // The signing script from the source tree signs the file in place using the certificate and key
  // just issued.
  zov::testing::runCommandOrThrow(
      {zov::testing::sourceTreePath("scripts/sign-library.sh"), file, signer.certificate, signer.key});
  if (GetParam().alterAfterSigning) {
    std::string bytes = zov::testing::readFile(file);
    // Flipping one bit at offset 100 after signing keeps the file's size but breaks its signature.
    bytes[100] ^= 0x20;
    zov::testing::writeFile(file, bytes);
  }
  // While this object lives, the settings point the signing trust anchor at this test authority's
  // root certificate.
  zov::testing::ScopedSettings settings("signingTrustAnchor = " + authority.rootCertificatePath() + "\n");
  PDMInitData data = fileRequest("/engine.bin", dir_ / "out");
  data.validateSignature = true;
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  if (GetParam().passes) {
    EXPECT_EQ(result.progress.runState, PDM_COMPLETE) << result.status.text << "\n" << log_.logger().dump();
    EXPECT_EQ(result.status.code, 0);
    return;
  }
  EXPECT_EQ(result.progress.runState, PDM_FAILED);
  EXPECT_EQ(result.status.code, PDM_ERROR_SIGNATURE);
  EXPECT_EQ(result.status.text, "P:-220");
  EXPECT_FALSE(result.status.retryable);
}

// Only the expected maker's subject on an unaltered file passes; a different subject or an altered
// file fails with the signature error.
INSTANTIATE_TEST_SUITE_P(
    Signers, SignatureCheckTest,
    ::testing::Values(
        SignatureCase{"Maker", "/O=Tavix Systems Incorporated/CN=Tavix Systems Incorporated", false, true},
        SignatureCase{"SomeoneElse", "/O=Other Maker Ltd/CN=Other Maker Ltd", false, false},
        SignatureCase{"MakerButAltered", "/O=Tavix Systems Incorporated/CN=Tavix Systems Incorporated", true,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain that verifies but names another signer is refused, and the refusal is logged at level 50
// under the validateAssetSignature component.
TEST_F(FileOperationTest, ForeignSignerIsNamedInTheLog) {
  zov::testing::TestCertificateAuthority authority;
  zov::testing::CertificateFiles signer =
      authority.issueCodeSigningCertificate("/O=Other Maker Ltd/CN=Other");
  std::string file = dir_ / "www/engine.bin";
  zov::testing::writeFile(file, "engine bytes");
  zov::testing::runCommandOrThrow(
      {zov::testing::sourceTreePath("scripts/sign-library.sh"), file, signer.certificate, signer.key});
  zov::testing::ScopedSettings settings("signingTrustAnchor = " + authority.rootCertificatePath() + "\n");
  PDMInitData data = fileRequest("/engine.bin", dir_ / "out");
  data.validateSignature = true;
  zov::testing::OperationResult result = zov::testing::runOperation(data);
  EXPECT_EQ(result.status.code, PDM_ERROR_SIGNATURE);
  zov::testing::CapturedLine line =
      log_.logger().find("PTV Helper: Process certificate didnt match to Tavix certificate!");
  EXPECT_EQ(line.level, 50) << log_.logger().dump();
  EXPECT_EQ(line.component, "validateAssetSignature");
}

// start sets running before the thread exists, so a cancel straight after it ends in stopped. Once
// destroy has joined the thread, the server has logged no request and no file has been written.
TEST_F(FileOperationTest, CancelRightAfterStartIsHonoured) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, fileRequest("/applications.xml", dir_ / "out")), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  EXPECT_EQ(PDMInstance::cancel(&instance), PDM_OK);
  PDMProgress progress;
  PDMInstance::getProgress(&instance, &progress);
  EXPECT_EQ(progress.runState, PDM_STOPPED);
  // Destroy joins the manager thread: whatever the operation was going to fetch, it has fetched by then.
  PDMInstance::destroy(&instance);
  EXPECT_TRUE(server_->accessLogEntries().empty()) << "the cancelled operation fetched nothing";
  EXPECT_NE(access((dir_ / "out/applications.xml").c_str(), F_OK), 0);
}

// The run state is running as soon as start returns. A second start is refused with 30 and a log
// line, and resume fails with -1. Cancel brings the run state back to stopped, and a second cancel
// still answers 0.
TEST_F(FileOperationTest, RunStateDecidesWhatStartResumeAndCancelDo) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, fileRequest("/slow/big.bin", dir_ / "out")), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  PDMProgress progress;
  PDMInstance::getProgress(&instance, &progress);
  EXPECT_EQ(progress.runState, PDM_RUNNING) << "running from the moment start returns";
  EXPECT_EQ(PDMInstance::start(&instance), PDM_RESULT_REFUSED);
  EXPECT_TRUE(log_.logger().hasMessage("PDM is either running already or closed"));
  EXPECT_EQ(PDMInstance::resume(&instance), PDM_RESULT_FAILED);
  EXPECT_TRUE(
      log_.logger().hasMessage("PDM is not paused or paused by error so it might be running/stopped so no "
                               "need to resume. State is 16"))
      << log_.logger().dump();
  EXPECT_EQ(PDMInstance::cancel(&instance), PDM_OK);
  PDMInstance::getProgress(&instance, &progress);
  EXPECT_EQ(progress.runState, PDM_STOPPED);
  EXPECT_EQ(PDMInstance::cancel(&instance), PDM_OK);
  EXPECT_EQ(PDMInstance::resume(&instance), PDM_RESULT_FAILED);
  PDMInstance::destroy(&instance);
}

// Cancel from another thread while the engine is fetching: the engine download is closed and the
// manager thread ends, so destroy returns promptly.
TEST_F(FileOperationTest, CancelFromAnotherThreadDuringTheDownload) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  PDMInitData data = fileRequest("/slow/big.bin", dir_ / "out");
  data.dlePrefs.singleStream = 0;
  data.dlePrefs.segmentSize = 0x40000;
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  // Waiting for the server's first access-log entry ensures the engine is already fetching when
  // cancel arrives.
  ASSERT_TRUE(server_->waitForAccessLogEntries(1, std::chrono::seconds(20)));
  std::thread canceller([&] { EXPECT_EQ(PDMInstance::cancel(&instance), PDM_OK); });
  canceller.join();
  auto before = std::chrono::steady_clock::now();
  PDMInstance::destroy(&instance);
  // Five seconds is well under the roughly ten-second slow transfer, so staying within it shows
  // the download was closed early rather than left to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_NE(access((dir_ / "out/big.bin").c_str(), F_OK), 0);
}

// A completed operation can be started again. The file is deleted first so the second run must
// really fetch it again, and the intercept must see 100 exactly twice.
TEST_F(FileOperationTest, SecondStartRunsTheOperationAgain) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  zov::testing::RecordingIntercept intercept;
  PDMInitData data = fileRequest("/applications.xml", dir_ / "out");
  data.intercept = &intercept;
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  ASSERT_EQ(zov::testing::waitForEnd(&instance).runState, PDM_COMPLETE) << log_.logger().dump();
  ASSERT_EQ(unlink((dir_ / "out/applications.xml").c_str()), 0);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  PDMProgress progress = zov::testing::waitForEnd(&instance);
  EXPECT_EQ(progress.runState, PDM_COMPLETE) << log_.logger().dump();
  EXPECT_EQ(progress.percent, 100);
  EXPECT_EQ(access((dir_ / "out/applications.xml").c_str(), F_OK), 0);
  std::vector<int32_t> percents = intercept.percents();
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 2);
  PDMInstance::destroy(&instance);
}

// A retryable failure that the engine cannot resume (here: the file is already there) waits for the
// client; once the cause is gone, resume really tries again instead of reporting the same error.
TEST_F(FileOperationTest, ResumeAfterAFailureTheEngineCannotResumeTriesAgain) {
  // A copy already at the target path makes the download fail in a way that waits for the client
  // in run state 2, with the status text checked below.
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0700), 0);
  zov::testing::writeFile(dir_ / "out/applications.xml", "an older copy");
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, fileRequest("/applications.xml", dir_ / "out")), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  ASSERT_EQ(zov::testing::waitForEnd(&instance).runState, PDM_PAUSED_BY_ERROR) << log_.logger().dump();
  PDMStatus status(0, true, "");
  PDMInstance::getStatus(&instance, &status);
  EXPECT_EQ(status.text, "P:-190,PS:0,G:-100");
  // Deleting the file removes the cause, so resume on another thread has to start a fresh download
  // that then completes.
  ASSERT_EQ(unlink((dir_ / "out/applications.xml").c_str()), 0);
  std::thread client([&] { EXPECT_EQ(PDMInstance::resume(&instance), PDM_OK); });
  client.join();
  EXPECT_EQ(zov::testing::waitForEnd(&instance, std::chrono::seconds(20)).runState, PDM_COMPLETE)
      << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/applications.xml"),
            zov::testing::readFile(dir_ / "www/applications.xml"));
  PDMInstance::destroy(&instance);
}

// A start right after a cancel meets the old manager thread still winding down: it waits for that
// thread and joins it before making the new one, and of two clients starting at once only one wins.
TEST_F(FileOperationTest, StartsRightAfterCancelReplaceTheOldThreadOnce) {
  // After start and cancel, the old manager thread may still be ending. Two clients then call
  // start at once; exactly one gets 0, and the other is refused with 30 because the winner has
  // already set the running state.
  PDMInstance instance;
  PDMInstance::create(&instance);
  ASSERT_EQ(PDMInstance::init(&instance, fileRequest("/applications.xml", dir_ / "out")), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  ASSERT_EQ(PDMInstance::cancel(&instance), PDM_OK);
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      int32_t result = PDMInstance::start(&instance);
      if (result == PDM_OK) ++started;
      if (result == PDM_RESULT_REFUSED) ++refused;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(zov::testing::waitForEnd(&instance).runState, PDM_COMPLETE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/applications.xml"),
            zov::testing::readFile(dir_ / "www/applications.xml"));
  PDMInstance::destroy(&instance);
}

// The client's callback may call the operation again on the manager thread; only destroy is
// refused there.
TEST_F(FileOperationTest, CallbackMayCallBackButNotDestroy) {
  PDMInstance instance;
  PDMInstance::create(&instance);
  zov::testing::RecordingIntercept intercept;
  std::atomic<int> progressReads{0};
  // The hook runs on the manager thread for every notification. getProgress works there, while
  // destroy is refused and only logs, so the handle keeps its context until the destroy after the
  // run.
  intercept.setHook([&](int32_t) {
    PDMProgress progress;
    if (PDMInstance::getProgress(&instance, &progress) == PDM_OK) ++progressReads;
    PDMInstance::destroy(&instance);
  });
  PDMInitData data = fileRequest("/applications.xml", dir_ / "out");
  data.intercept = &intercept;
  ASSERT_EQ(PDMInstance::init(&instance, data), PDM_OK);
  ASSERT_EQ(PDMInstance::start(&instance), PDM_OK);
  EXPECT_EQ(zov::testing::waitForEnd(&instance).runState, PDM_COMPLETE);
  EXPECT_GT(progressReads.load(), 0);
  EXPECT_NE(instance.context, nullptr);
  EXPECT_TRUE(log_.logger().hasMessage(
      "PDM instance cannot be destroyed from its own notification; destroy it after the callback"));
  PDMInstance::destroy(&instance);
  EXPECT_EQ(instance.context, nullptr);
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
