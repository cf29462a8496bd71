#include "bootstrapper/services/absent_services.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bootstrapper/application_facade.h"
#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

void AbsentViewMediator::bind(ZOVSessionProxy* session, ZOVUtils* /*utils*/, ZOVViewHandles* viewHandles) {
  session_ = session;
  viewHandles_ = viewHandles;
}

bool AbsentViewMediator::silent() const {
  ZOVSessionProxy* session = session_.load();
  return session == nullptr || session->silent.load();
}

void AbsentViewMediator::answer(int32_t userAction) {
  if (ZOVSessionProxy* session = session_.load()) session->pendingUserAction = userAction;
}

void AbsentViewMediator::enableProgressScreen(const std::string& /*title*/, bool /*quitEnabled*/) {}
void AbsentViewMediator::updateProgressTitle(const std::string& /*title*/) {}
void AbsentViewMediator::updateProgressPercent(float /*percent*/) {}
void AbsentViewMediator::enableQuitButton(bool /*enabled*/) {}

void AbsentViewMediator::enableFatalErrorScreen(const std::string& /*message*/, bool /*supportLinkShown*/) {
  if (!silent()) answer(kActionQuitRequested);
}

void AbsentViewMediator::enableWarningErrorScreen(const std::string& /*message*/, bool retryEnabled) {
  if (!silent() && retryEnabled) answer(kActionQuitRequested);
}

void AbsentViewMediator::showProxyDialog(const std::string& /*title*/, const std::string& /*userNameLabel*/,
                                         const std::string& /*passwordLabel*/) {
  answer(kActionProxyDialogCancelled);
}

void AbsentViewMediator::showConfirmatinoDialogForQuit() {
  if (ZOVSessionProxy* session = session_.load()) session->quitConfirmed = true;
  answer(kActionQuitConfirmed);
}

void AbsentViewMediator::closeUI() {}

int32_t AbsentViewMediator::getViewHandleFlag() {
  ZOVViewHandles* handles = viewHandles_.load();
  return handles != nullptr ? handles->viewHandleFlag.load() : 0;
}

void AbsentWindowApplication::run(int /*argc*/, char** /*argv*/) {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  facade->getWorkflowManager()->logger().info("No window in this build: the installer runs without one");
  facade->startWorkflow();
  while (facade->getWorkflowManager()->isRunning())
    std::this_thread::sleep_for(std::chrono::milliseconds(17));
  int32_t code = facade->getSessionProxy()->exitCode.load();
  ApplicationFacade::destroyInstance();
  std::exit(processExitStatus(code));
}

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
  std::call_once(workflowIdOnce_, [this] {
    std::string guid;
    createGUIDString(guid);
    workflowId_ = "{" + guid + "}";
  });
  workflowId = workflowId_;
}

void AbsentEtsHelper::setErrorDetails(const std::string& /*details*/) {}
std::string AbsentEtsHelper::getPimStatusName(int status) { return std::to_string(status); }
void AbsentEtsHelper::postDownloadStart(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postDownloadEnd(ZOVSessionProxy* /*session*/, const PIMProgressInfo* /*progress*/) {}
void AbsentEtsHelper::postDownloadFatalError(ZOVSessionProxy* /*session*/, const std::string& /*statusName*/,
                                             bool /*userCancel*/, const PIMProgressInfo* /*progress*/) {}
void AbsentEtsHelper::postInstallStart(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postInstallEnd(ZOVSessionProxy* /*session*/) {}
void AbsentEtsHelper::postInstallFatalError(ZOVSessionProxy* /*session*/, const std::string& /*statusName*/) {
}
bool AbsentEtsHelper::postAdminPrivilegesSuccess(ZOVSessionProxy* /*session*/) { return true; }
bool AbsentEtsHelper::postAdminPrivilegesFailure(ZOVSessionProxy* /*session*/) { return true; }
void AbsentEtsHelper::shutdown() {}
