/*
 * Implements the test doubles declared in core_test_support.h. They are a log target that captures
 * formatted lines, recorders for the view mediator, IPC channel, analytics and workflow steps, a
 * fake secure-store client and a fake clock. There are also fixtures that install the fakes, build
 * a bundle on disk and sign files. Each recorder appends text under its own mutex and hands out
 * copies, so a test thread can read calls made from workflow threads. ScopedFakeServices and
 * TestBundle change process-wide state (the installed neighbour services and the main bundle path)
 * and restore it in their destructors.
 */
#include "bootstrapper/tests/core_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/services/absent_services.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_registry.h"
#include "testing/services/run_command.h"

namespace zov::testing {

class LogCapture::Target : public qubo::LogTargetBase {
 public:
  // The name "ZOV" is what ties this target to the lines LogCapture documents capturing.
  Target() {
    setName("ZOV");
    level_ = qubo::kLogTrace;
  }
  bool open() override { return true; }
  bool close() override { return true; }
  // Messages longer than the 8191 characters the buffer holds are cut off by vsnprintf. Each
  // captured line is the level name plus the message, matching strings such as "WARN ..." in the
  // tests.
  bool write(int level, const char*, const char*, const char*, const char*, const char*, const char*,
             const char* fmt, va_list* args, uint64_t) override {
    if (fmt == nullptr) return false;
    char buffer[8192];
    // va_copy keeps the caller's va_list unconsumed, since the same list may still be read after
    // this target. Without args, the format is copied verbatim through "%s", so any percent signs
    // in it are not expanded.
    if (args != nullptr) {
      va_list copy;
      va_copy(copy, *args);
      std::vsnprintf(buffer, sizeof(buffer), fmt, copy);
      va_end(copy);
    } else {
      std::snprintf(buffer, sizeof(buffer), "%s", fmt);
    }
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(qubo::logLevelName(level)) + " " + buffer);
    return true;
  }

  std::mutex mutex;
  std::vector<std::string> lines;  // guarded by mutex

 protected:
  bool openStream(bool) override { return true; }
};

// The target lives in a unique_ptr, so its address stays fixed from registration here until
// unregistration in the destructor.
LogCapture::LogCapture() : target_(std::make_unique<Target>()) {
  qubo::LogTargetRegistry::getInstance().registerTarget(target_.get());
}

LogCapture::~LogCapture() { qubo::LogTargetRegistry::getInstance().unregisterTarget(target_.get()); }

// Returns a copy taken under the lock, so callers can scan it while other threads keep logging.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(target_->mutex);
  return target_->lines;
}

bool LogCapture::contains(const std::string& line) const { return indexOf(line) >= 0; }

// Matches whole lines exactly, not substrings.
int LogCapture::indexOf(const std::string& line) const {
  std::vector<std::string> all = lines();
  auto found = std::find(all.begin(), all.end(), line);
  return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

int LogCapture::count(const std::string& line) const {
  std::vector<std::string> all = lines();
  return static_cast<int>(std::count(all.begin(), all.end(), line));
}

// Only the view handles are kept, stored atomically for getViewHandleFlag on other threads.
// Session and utils are ignored.
void RecordingViewMediator::bind(ZOVSessionProxy*, ZOVUtils*, ZOVViewHandles* viewHandles) {
  viewHandles_ = viewHandles;
  record("bind");
}

void RecordingViewMediator::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

void RecordingViewMediator::enableProgressScreen(const std::string& title, bool quitEnabled) {
  record("progressScreen:" + title + (quitEnabled ? ":quit" : ":noquit"));
}
void RecordingViewMediator::updateProgressTitle(const std::string& title) { record("title:" + title); }
// One decimal place, so 50 is recorded as "percent:50.0".
void RecordingViewMediator::updateProgressPercent(float percent) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", percent);
  record(std::string("percent:") + text);
}
void RecordingViewMediator::enableQuitButton(bool enabled) {
  record(enabled ? "quitButton:on" : "quitButton:off");
}
void RecordingViewMediator::enableFatalErrorScreen(const std::string& message, bool supportLinkShown) {
  record("fatal:" + message + (supportLinkShown ? ":link" : ":nolink"));
}
void RecordingViewMediator::enableWarningErrorScreen(const std::string& message, bool retryEnabled) {
  record("warning:" + message + (retryEnabled ? ":retry" : ":noretry"));
}
void RecordingViewMediator::showProxyDialog(const std::string& title, const std::string& userNameLabel,
                                            const std::string& passwordLabel) {
  record("proxyDialog:" + title + "|" + userNameLabel + "|" + passwordLabel);
}
// record has released its lock before the hook runs, so the hook may call back into this mediator
// without deadlocking.
void RecordingViewMediator::showConfirmatinoDialogForQuit() {
  record("confirmQuit");
  if (onConfirmationDialog) onConfirmationDialog();
}
void RecordingViewMediator::closeUI() { record("closeUI"); }
// Returns 0 before bind or when bind was given null handles.
int32_t RecordingViewMediator::getViewHandleFlag() {
  ZOVViewHandles* handles = viewHandles_.load();
  return handles != nullptr ? handles->viewHandleFlag.load() : 0;
}

std::vector<std::string> RecordingViewMediator::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingViewMediator::callsStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& call : calls()) {
    // rfind from position 0 succeeds only when the call starts with the prefix.
    if (call.rfind(prefix, 0) == 0) matching.push_back(call);
  }
  return matching;
}

void RecordingViewMediator::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void FakeIpcWrapper::record(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back(std::move(message));
}


// stop_ is atomic, but the notify still takes the mutex. A readLoop that has just tested its
// predicate holds that mutex until it blocks, so this wake-up cannot slip in between and be lost.
void FakeIpcWrapper::setStopFlag(bool stop) {
  stop_ = stop;
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

bool FakeIpcWrapper::stopFlag() const { return stop_.load(); }

void FakeIpcWrapper::setPipeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  pipeName_ = name;
}

bool FakeIpcWrapper::initChannel() {
  record("initChannel");
  return channelOpens.load();
}

// Returns 1 when endChannel ended it and 0 when only the stop flag did; if both are set, 1 wins.
int FakeIpcWrapper::readLoop() {
  readLoopStarted = true;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_.load() || ended_; });
  return ended_ ? 1 : 0;
}

void FakeIpcWrapper::endChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Records e.g. "ERROR:type:3:0:false". The hook runs after record and outside the lock, so it may
// call endChannel.
bool FakeIpcWrapper::sendError(const std::string& errorType, int code, int subCode, bool recoverable) {
  record("ERROR:" + errorType + ":" + std::to_string(code) + ":" + std::to_string(subCode) + ":" +
         (recoverable ? "true" : "false"));
  if (whileSendingError) whileSendingError();
  return sendsSucceed.load();
}

// sendProgress(100, "true", "false") records "PROGRESS:100.0:true:false".
bool FakeIpcWrapper::sendProgress(float percent, const std::string& isComplete,
                                  const std::string& isCancelEnabled) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", percent);
  record(std::string("PROGRESS:") + text + ":" + isComplete + ":" + isCancelEnabled);
  return sendsSucceed.load();
}

bool FakeIpcWrapper::sendQuit() {
  record("QUIT");
  return sendsSucceed.load();
}

// Unless a test sets helperResult, this returns -1.
int FakeIpcWrapper::launchHelper() {
  record("launchHelper");
  return helperResult.load();
}

void FakeIpcWrapper::sendReinit() { record("REINIT"); }
void FakeIpcWrapper::closeHelperChannel() { record("closeHelperChannel"); }

std::vector<std::string> FakeIpcWrapper::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

void RecordingEtsHelper::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingEtsHelper::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingEtsHelper::setUseOldEventNames(bool useOldNames) {
  record(std::string("oldEventNames:") + (useOldNames ? "true" : "false"));
}
void RecordingEtsHelper::setVersions(const std::string& onMachine, const std::string& downloading) {
  record("versions:" + onMachine + ":" + downloading);
}
void RecordingEtsHelper::setProxyCredentials(const std::string& userName, const std::string& password) {
  record("proxyCredentials:" + userName + ":" + password);
}
// Not recorded; always yields the fixed id "{WORKFLOW}".
void RecordingEtsHelper::getWorkflowID(std::string& workflowId, qubo::Logger*) { workflowId = "{WORKFLOW}"; }
void RecordingEtsHelper::setErrorDetails(const std::string& details) { record("errorDetails:" + details); }
// The status name is just the decimal number, so a fatal error records as e.g.
// "downloadFatalError:7".
std::string RecordingEtsHelper::getPimStatusName(int status) { return std::to_string(status); }
void RecordingEtsHelper::postDownloadStart(ZOVSessionProxy*) { record("downloadStart"); }
void RecordingEtsHelper::postDownloadEnd(ZOVSessionProxy*, const PIMProgressInfo*) { record("downloadEnd"); }
void RecordingEtsHelper::postDownloadFatalError(ZOVSessionProxy*, const std::string& statusName, bool,
                                                const PIMProgressInfo*) {
  record("downloadFatalError:" + statusName);
}
void RecordingEtsHelper::postInstallStart(ZOVSessionProxy*) { record("installStart"); }
void RecordingEtsHelper::postInstallEnd(ZOVSessionProxy*) { record("installEnd"); }
void RecordingEtsHelper::postInstallFatalError(ZOVSessionProxy*, const std::string& statusName) {
  record("installFatalError:" + statusName);
}
bool RecordingEtsHelper::postAdminPrivilegesSuccess(ZOVSessionProxy*) {
  record("adminSuccess");
  return true;
}
bool RecordingEtsHelper::postAdminPrivilegesFailure(ZOVSessionProxy*) {
  record("adminFailure");
  return true;
}
void RecordingEtsHelper::shutdown() { record("shutdown"); }

// When the store refuses to open, nothing is counted and the client stays closed.
bool FakeZorClient::createLibRef() {
  if (!store_->opens) return false;
  ++store_->opened;
  open_ = true;
  return true;
}

// When the user name exists but the password does not, userName is already filled in before false
// is returned.
bool FakeZorClient::getProxyCredentials(std::string& userName, std::string& password) {
  if (!open_ || !store_->userName) return false;
  userName = *store_->userName;
  if (!store_->password) return false;
  password = *store_->password;
  return true;
}

// Only a real close counts, so freeing twice adds one to freed and returns false the second time.
bool FakeZorClient::freeLibRef() {
  if (!open_) return false;
  open_ = false;
  ++store_->freed;
  return true;
}

void FakeClock::sleepFor(std::chrono::microseconds duration) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back(duration);
    // Once more than 2000 waits pile up, all but the last 1000 are dropped. This bounds memory
    // while trimming only once per 1000 calls.
    if (waits_.size() > 2 * kKeptWaits) waits_.erase(waits_.begin(), waits_.end() - kKeptWaits);
    ++ticks_;
  }
  // The notify happens after the lock is released, so woken waiters can take it at once.
  ticked_.notify_all();
  // Loops on real threads stay live without their real tick length.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::vector<std::chrono::microseconds> FakeClock::waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

uint64_t FakeClock::ticks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticks_;
}

// The target is computed under the same lock the wait uses, so count is relative to the ticks at
// the moment of the call. On timeout, the predicate's final value is returned.
bool FakeClock::waitForMoreTicks(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = ticks_ + count;
  return ticked_.wait_for(lock, timeout, [&] { return ticks_ >= target; });
}

ScopedFakeServices::ScopedFakeServices() {
  // Starts from the absent services and replaces four of them. The store is captured through its
  // own shared_ptr, so every client made later shares it, even after this fixture is gone. The
  // previous record is kept for the destructor.
  NeighbourServices services = absentNeighbourServices();
  services.ipcWrapper = ipc;
  services.etsHelper = analytics;
  std::shared_ptr<FakeStore> fakeStore = store;
  services.makeZorClient = [fakeStore] { return std::make_unique<FakeZorClient>(fakeStore); };
  services.makeViewMediator = [] { return std::make_unique<RecordingViewMediator>(); };
  previous_ = installNeighbourServices(std::move(services));
}

ScopedFakeServices::~ScopedFakeServices() { installNeighbourServices(*previous_); }

void ScriptedWorkflowManager::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  roadCalls_.push_back(std::move(call));
}

std::vector<std::string> ScriptedWorkflowManager::roadCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return roadCalls_;
}

// Each scripted step records its name before running, then uses the test's function if one is set
// and otherwise falls back to the base WorkflowManager step.
bool ScriptedWorkflowManager::downloadApplicationsXml() {
  record("downloadApplicationsXml");
  return downloadApplicationsXmlStep ? downloadApplicationsXmlStep(*this)
                                     : WorkflowManager::downloadApplicationsXml();
}
bool ScriptedWorkflowManager::parseApplicationsXml(const std::string& path) {
  record("parseApplicationsXml:" + path);
  return parseApplicationsXmlStep ? parseApplicationsXmlStep(*this)
                                  : WorkflowManager::parseApplicationsXml(path);
}
// Always succeeds without calling the base.
bool ScriptedWorkflowManager::reportNxdcVersions() {
  record("reportNxdcVersions");
  return true;
}
bool ScriptedWorkflowManager::downloadPim() {
  record("downloadPim");
  return downloadPimStep ? downloadPimStep(*this) : WorkflowManager::downloadPim();
}
bool ScriptedWorkflowManager::loadPim() {
  record("loadPim");
  return loadPimStep ? loadPimStep(*this) : WorkflowManager::loadPim();
}
bool ScriptedWorkflowManager::startInstallThread() {
  record("startInstallThread");
  return startInstallThreadStep ? startInstallThreadStep(*this) : WorkflowManager::startInstallThread();
}
bool ScriptedWorkflowManager::isCustomizedMode() {
  record("isCustomizedMode");
  return customizedModeStep ? customizedModeStep(*this) : WorkflowManager::isCustomizedMode();
}
// Records the path as passed in and leaves it unchanged.
bool ScriptedWorkflowManager::writeLaunchXml(std::string& path) {
  record("writeLaunchXml:" + path);
  return true;
}
bool ScriptedWorkflowManager::launchNXD() {
  record("launchNXD");
  return launchNxdStep ? launchNxdStep(*this) : WorkflowManager::launchNXD();
}

const char* const TestBundle::kProductInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<product_info>
  <packageserviceurl>https://127.0.0.1:1/tavix-ffc-external/core/v1/applications</packageserviceurl>
  <ptvurl>https://127.0.0.1:1/nxd/manifest.xml</ptvurl>
  <appletID>NXD_Installer</appletID>
  <appletVersion>1.0</appletVersion>
  <locale>en_US</locale>
  <product_name>Nimbrel desktop</product_name>
</product_info>
)";

const char* const TestBundle::kSystemCheck = R"(<?xml version="1.0" encoding="UTF-8"?>
<SystemCheck><checks>
  <os_version><major>3</major><minor>2</minor><service_pack>0</service_pack></os_version>
  <os_version_nxdc><majornxdc>4</majornxdc><minornxdc>19</minornxdc><service_pack_nxdc>0</service_pack_nxdc></os_version_nxdc>
</checks></SystemCheck>
)";

// Folders are made parent first because mkdir creates one level at a time; its errors are ignored.
// The files are written before the main bundle path is redirected to this bundle.
TestBundle::TestBundle(const char* productInfo, const char* systemCheck) {
  installer_ = root_ / "Installer";
  bundle_ = installer_ + "/ZOV.app";
  for (const std::string& folder : {installer_, bundle_, bundle_ + "/Contents", bundle_ + "/Contents/MacOS",
                                    bundle_ + "/Contents/Resources"}) {
    ::mkdir(folder.c_str(), 0755);
  }
  if (productInfo != nullptr) writeFile(resources() + "/productInfo.xml", productInfo);
  if (systemCheck != nullptr) writeFile(resources() + "/systemCheck.xml", systemCheck);
  overrideMainBundlePath(bundle_);
}

// Clearing the override with "" ends the redirection.
TestBundle::~TestBundle() { overrideMainBundlePath(""); }

// Creates the signature in a side file and removes that file after reading it. Then the DER bytes,
// their length and the tag are appended to the file, which is rewritten with mode 0755.
void signFile(const std::string& path, const CertificateFiles& signer) {
  std::string signature = path + ".cms";
  runCommandOrThrow({"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", path, "-signer",
                     signer.certificate, "-inkey", signer.key, "-outform", "DER", "-out", signature});
  std::string der = readFile(signature);
  ::unlink(signature.c_str());
  // Big-endian length: a 1500-byte signature appends 0x00 0x00 0x05 0xDC.
  uint32_t size = static_cast<uint32_t>(der.size());
  std::string trailer = der;
  trailer += static_cast<char>((size >> 24) & 0xFF);
  trailer += static_cast<char>((size >> 16) & 0xFF);
  trailer += static_cast<char>((size >> 8) & 0xFF);
  trailer += static_cast<char>(size & 0xFF);
  trailer += "ZOVSIG01";
  writeFile(path, readFile(path) + trailer, 0755);
}

// Both authorities and both signers use identical subject names, so a verifier can tell them apart
// only by the chain.
SigningAuthorities::SigningAuthorities()
    : makerSigner(
          maker.issueCodeSigningCertificate("/O=Tavix Systems, Inc./CN=Tavix Systems, Inc.", "maker")),
      lookAlikeSigner(lookAlike.issueCodeSigningCertificate("/O=Tavix Systems, Inc./CN=Tavix Systems, Inc.",
                                                            "look-alike")) {}

SigningAuthorities& SigningAuthorities::shared() {
  // A function-local static is built once, on first use, and C++11 makes that first construction
  // thread-safe.
  static SigningAuthorities authorities;
  return authorities;
}

// Polls every 2 ms. The final check after the deadline counts a condition that became true during
// the last sleep, and a zero timeout still checks once.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace zov::testing
