/*
 * Implements ZORClient, IPCWrapper and ETSHelper without doing any work. Each request returns its
 * failure value, or nothing, with a few exceptions. The IPC stop flag is still stored and read
 * atomically, so code that sets and polls it across threads sees the value it set. The workflow
 * identifier is generated once per object and returned on every later call.
 */
#include "bootstrapper/services/absent_services.h"

#include "bootstrapper/bootstrapper_utils.h"
#include "foundation/logging/logger.h"

AbsentZorClient::AbsentZorClient()
    : logger_(std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "ZORClient")) {}

AbsentZorClient::~AbsentZorClient() = default;

bool AbsentZorClient::createLibRef() {
  // Logged at INFO so the run records that the store was not opened; callers see false.
  logger_->info("Failed in ZOR create lib ref");
  return false;
}

// The out parameters are left untouched, so callers keep whatever they held before.
bool AbsentZorClient::getProxyCredentials(std::string& /*userName*/, std::string& /*password*/) {
  return false;
}

bool AbsentZorClient::freeLibRef() { return false; }

void AbsentIpcWrapper::setWorkflowManager(WorkflowManager* /*workflowManager*/) {}
void AbsentIpcWrapper::setStopFlag(bool stop) { stop_ = stop; }
bool AbsentIpcWrapper::stopFlag() const { return stop_.load(); }
void AbsentIpcWrapper::setPipeName(const std::string& /*name*/) {}
bool AbsentIpcWrapper::initChannel() { return false; }
int AbsentIpcWrapper::readLoop() { return 0; }
bool AbsentIpcWrapper::sendError(const std::string& /*errorType*/, int /*code*/, int /*subCode*/,
                                 bool /*recoverable*/) {
  return false;
}
bool AbsentIpcWrapper::sendProgress(float /*percent*/, const std::string& /*isComplete*/,
                                    const std::string& /*isCancelEnabled*/) {
  return false;
}
bool AbsentIpcWrapper::sendQuit() { return false; }
int AbsentIpcWrapper::launchHelper() { return -1; }
void AbsentIpcWrapper::sendReinit() {}
void AbsentIpcWrapper::closeHelperChannel() {}

void AbsentEtsHelper::setUseOldEventNames(bool /*useOldNames*/) {}
void AbsentEtsHelper::setVersions(const std::string& /*versionOnMachine*/,
                                  const std::string& /*versionDownloading*/) {}
void AbsentEtsHelper::setProxyCredentials(const std::string& /*userName*/, const std::string& /*password*/) {}

void AbsentEtsHelper::getWorkflowID(std::string& workflowId, qubo::Logger* /*logger*/) {
  // std::call_once lets the first caller generate the GUID while concurrent callers wait. Every
  // call on this object, from any thread, then returns the same braced value "{" + guid + "}".
  std::call_once(workflowIdOnce_, [this] {
    std::string guid;
    createGUIDString(guid);
    workflowId_ = "{" + guid + "}";
  });
  workflowId = workflowId_;
}

void AbsentEtsHelper::setErrorDetails(const std::string& /*details*/) {}
// Returns the status number in decimal, so 3 becomes "3".
std::string AbsentEtsHelper::getPimStatusName(int status) { return std::to_string(status); }
void AbsentEtsHelper::postDownloadStart(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postDownloadEnd(ZOVSessionProxy* /*session*/, const PIMProgressInfo* /*progress*/) {}
void AbsentEtsHelper::postDownloadFatalError(ZOVSessionProxy* /*session*/, const std::string& /*statusName*/,
                                             bool /*userCancel*/, const PIMProgressInfo* /*progress*/) {}
void AbsentEtsHelper::postInstallStart(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postInstallEnd(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postInstallFatalError(ZOVSessionProxy* /*session*/, const std::string& /*statusName*/) {
}
// Unlike the other methods here that return a result, both admin-privilege posts return true.
bool AbsentEtsHelper::postAdminPrivilegesSuccess(ZOVSessionProxy* /*session*/) { return true; }
bool AbsentEtsHelper::postAdminPrivilegesFailure(ZOVSessionProxy* /*session*/) { return true; }
void AbsentEtsHelper::shutdown() {}
