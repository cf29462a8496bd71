#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bootstrapper/services/neighbour_services.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/log_target_base.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

// Fakes of the neighbouring services and small fixtures for the core's tests.
namespace zov::testing {

// Every line logged under the name "ZOV" while it lives: "<LEVEL> <message>".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;
  // Index of the first line equal to `line` (-1 when none).
  int indexOf(const std::string& line) const;
  int count(const std::string& line) const;

 private:
  class Target;
  std::unique_ptr<Target> target_;
};

// A window that records the calls it gets as text and answers nothing by itself.
class RecordingViewMediator : public ViewMediator {
 public:
  void bind(ZOVSessionProxy* session, ZOVUtils* utils, ZOVViewHandles* viewHandles) override;
  void enableProgressScreen(const std::string& title, bool quitEnabled) override;
  void updateProgressTitle(const std::string& title) override;
  void updateProgressPercent(float percent) override;
  void enableQuitButton(bool enabled) override;
  void enableFatalErrorScreen(const std::string& message, bool supportLinkShown) override;
  void enableWarningErrorScreen(const std::string& message, bool retryEnabled) override;
  void showProxyDialog(const std::string& title, const std::string& userNameLabel,
                       const std::string& passwordLabel) override;
  void showConfirmatinoDialogForQuit() override;
  void closeUI() override;
  int32_t getViewHandleFlag() override;

  std::vector<std::string> calls() const;
  std::vector<std::string> callsStartingWith(const std::string& prefix) const;
  void clear();
  // Called (on the caller's thread) after the confirmation dialog was recorded.
  std::function<void()> onConfirmationDialog;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  std::atomic<ZOVViewHandles*> viewHandles_{nullptr};
};

// The desktop-client channel: records what is sent; `readLoop` waits until the stop flag is set or
// `endChannel` is called.
class FakeIpcWrapper : public IPCWrapper {
 public:
  void setStopFlag(bool stop) override;
  bool stopFlag() const override;
  void setPipeName(const std::string& name) override;
  bool initChannel() override;
  int readLoop() override;
  bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) override;
  bool sendProgress(float percent, const std::string& isComplete,
                    const std::string& isCancelEnabled) override;
  bool sendQuit() override;
  int launchHelper() override;
  void sendReinit() override;
  void closeHelperChannel() override;

  void endChannel();
  std::vector<std::string> sent() const;

  std::atomic<bool> channelOpens{true};
  std::atomic<bool> sendsSucceed{true};
  std::atomic<int> helperResult{-1};
  std::atomic<bool> readLoopStarted{false};
  // Runs inside sendError, after the packet is recorded (set before any workflow thread runs): lets a
  // test end the channel at that very moment.
  std::function<void()> whileSendingError;

 private:
  void record(std::string message);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sent_;  // guarded by mutex_
  std::string pipeName_;           // guarded by mutex_
  bool ended_ = false;             // guarded by mutex_
  std::atomic<bool> stop_{false};
};

// Analytics that records the calls it gets.
class RecordingEtsHelper : public ETSHelper {
 public:
  void setUseOldEventNames(bool useOldNames) override;
  void setVersions(const std::string& versionOnMachine, const std::string& versionDownloading) override;
  void setProxyCredentials(const std::string& userName, const std::string& password) override;
  void getWorkflowID(std::string& workflowId, qubo::Logger* logger) override;
  void setErrorDetails(const std::string& details) override;
  std::string getPimStatusName(int status) override;
  void postDownloadStart(ZOVSessionProxy* session) override;
  void postDownloadEnd(ZOVSessionProxy* session, const PIMProgressInfo* progress) override;
  void postDownloadFatalError(ZOVSessionProxy* session, const std::string& statusName, bool userCancel,
                              const PIMProgressInfo* progress) override;
  void postInstallStart(ZOVSessionProxy* session) override;
  void postInstallEnd(ZOVSessionProxy* session) override;
  void postInstallFatalError(ZOVSessionProxy* session, const std::string& statusName) override;
  bool postAdminPrivilegesSuccess(ZOVSessionProxy* session) override;
  bool postAdminPrivilegesFailure(ZOVSessionProxy* session) override;

  std::vector<std::string> calls() const;

 protected:
  void shutdown() override;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

// What the fake secure store holds; shared by every FakeZorClient it makes.
struct FakeStore {
  bool opens = true;
  std::optional<std::string> userName;
  std::optional<std::string> password;
  std::atomic<int> opened{0};
  std::atomic<int> freed{0};
};

class FakeZorClient : public ZORClient {
 public:
  explicit FakeZorClient(std::shared_ptr<FakeStore> store) : store_(std::move(store)) {}
  bool createLibRef() override;
  bool getProxyCredentials(std::string& userName, std::string& password) override;
  bool freeLibRef() override;

 private:
  std::shared_ptr<FakeStore> store_;
  bool open_ = false;
};

// A clock that waits 0.2 ms whatever it is asked; it records the waits (the last ones) and counts them,
// so that a test can let a loop run a known number of ticks.
class FakeClock : public WorkflowClock {
 public:
  static constexpr size_t kKeptWaits = 1000;
  void sleepFor(std::chrono::microseconds duration) override;
  std::vector<std::chrono::microseconds> waits() const;
  // Waits taken so far.
  uint64_t ticks() const;
  // Blocks until `count` more waits have begun (or `timeout` passes); true when they did.
  bool waitForMoreTicks(uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ticked_;
  std::vector<std::chrono::microseconds> waits_;  // guarded by mutex_
  uint64_t ticks_ = 0;                            // guarded by mutex_
};

// Installs a record of fakes for its lifetime (then restores the previous services).
class ScopedFakeServices {
 public:
  ScopedFakeServices();
  ~ScopedFakeServices();
  std::shared_ptr<FakeIpcWrapper> ipc = std::make_shared<FakeIpcWrapper>();
  std::shared_ptr<RecordingEtsHelper> analytics = std::make_shared<RecordingEtsHelper>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();

 private:
  std::shared_ptr<const NeighbourServices> previous_;
};

// The engine road's steps, scripted by the test (each default reports failure like this build's).
class ScriptedWorkflowManager : public WorkflowManager {
 public:
  std::function<bool(WorkflowManager&)> downloadApplicationsXmlStep;
  std::function<bool(WorkflowManager&)> parseApplicationsXmlStep;
  std::function<bool(WorkflowManager&)> downloadPimStep;
  std::function<bool(WorkflowManager&)> loadPimStep;
  std::function<bool(WorkflowManager&)> startInstallThreadStep;
  std::function<bool(WorkflowManager&)> launchNxdStep;
  std::function<bool(WorkflowManager&)> customizedModeStep;
  std::vector<std::string> roadCalls() const;

  bool downloadApplicationsXml() override;
  bool parseApplicationsXml(const std::string& path) override;
  bool reportNxdcVersions() override;
  bool downloadPim() override;
  bool loadPim() override;
  bool startInstallThread() override;
  bool isCustomizedMode() override;
  bool writeLaunchXml(std::string& path) override;
  bool launchNXD() override;

  using WorkflowManager::setState;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> roadCalls_;  // guarded by mutex_
};

// A bundle in a private folder: <root>/Installer/ZOV.app/Contents/Resources with the given
// productInfo.xml and systemCheck.xml (null: the file is left out). mainBundlePath() points at it
// while the object lives.
class TestBundle {
 public:
  TestBundle(const char* productInfo, const char* systemCheck);
  ~TestBundle();
  const std::string& bundlePath() const { return bundle_; }
  // The folder that holds the bundle (where "packages" and "payloads" go).
  const std::string& installerFolder() const { return installer_; }
  std::string resources() const { return bundle_ + "/Contents/Resources"; }

  static const char* const kProductInfo;
  static const char* const kSystemCheck;  // client needs 4.19.0, manager 3.2.0

 private:
  TempDir root_{"zov-bundle"};
  std::string installer_;
  std::string bundle_;
};

// Signs `path` in place the way the installer engine is signed: the file's bytes, then a detached
// CMS signature (DER) made with `signer`, its length (4 bytes, big-endian) and "ZOVSIG01".
void signFile(const std::string& path, const CertificateFiles& signer);

// A maker's code-signing authority and signer ("Tavix Systems, Inc."), and a look-alike pair under a
// root nobody trusts. Made once per test program.
struct SigningAuthorities {
  SigningAuthorities();
  TestCertificateAuthority maker{"/O=Tavix Systems, Inc./CN=Tavix Root Certificate Authority"};
  CertificateFiles makerSigner;
  TestCertificateAuthority lookAlike{"/O=Tavix Systems, Inc./CN=Tavix Root Certificate Authority"};
  CertificateFiles lookAlikeSigner;
  static SigningAuthorities& shared();
};

// Runs `action` until it returns true or `timeout` passes; true when it did.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zov::testing
