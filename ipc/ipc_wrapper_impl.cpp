/*
 * Runs the channel to the desktop client, with this process on the client side of a FIFO pair
 * named by setPipeName. initChannel opens the channel, sends ZOV_STARTED and requires
 * START_NXD_UPDATE as the first answer, storing its applications XML path and proxy credentials in
 * the current session. readLoop then polls until it is stopped, fails, sees the channel end or
 * gets REINIT, and passes other messages to handleMessage, which turns USER_ACTION into the
 * session's screen state. Every send goes through sendPacket; a successful sendQuit sets
 * quitSent_, which readLoop uses to decide whether the client's leaving stops the run.
 */
#include "ipc/ipc_wrapper_impl.h"

#include <chrono>
#include <thread>

#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/workflow_types.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"
#include "ipc/client_messages.h"
#include "ipc/helper_handshake.h"
#include "platform/console_user.h"

using CommunicationBridge::buildMessage;
using CommunicationBridge::CBPacket;
using CommunicationBridge::messagePacket;
using CommunicationBridge::readMessageField;

namespace {

// One hour for the client to open its ends of the channel.
constexpr uint32_t kClientWaitMs = 3600000;
// syncRead turns this into 5000 / 10 = 500 polls with a 10 ms pause after each empty one.
constexpr unsigned kUpdateRequestWaitMs = 5000;
constexpr auto kPollPause = std::chrono::milliseconds(10);

// Stores credentials the client sent and hands them to analytics; nothing when no user name came.
void takeCredentials(ZOVSessionProxy* session, const std::string& text) {
  std::string userName;
  std::string password;
  readMessageField(text, "/message/proxyUserName", userName);
  readMessageField(text, "/message/proxyUserPassword", password);
  // Without a user name nothing is stored, even when a password came; the password is passed on
  // but never logged here.
  if (userName.empty()) return;
  if (session != nullptr) session->setProxyCredentials(userName, password);
  // Passed to the analytics service even when there is no session.
  ETSHelper::getInstance().setProxyCredentials(userName, password);
}

}  // namespace

IPCWrapperImpl::IPCWrapperImpl()
    : logger_(std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "IPCWrapper")) {}

IPCWrapperImpl::~IPCWrapperImpl() = default;

void IPCWrapperImpl::setStopFlag(bool stop) { stop_ = stop; }
bool IPCWrapperImpl::stopFlag() const { return stop_.load(); }

void IPCWrapperImpl::setPipeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameMutex_);
  pipeName_ = name;
}

std::string IPCWrapperImpl::pipeName() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return pipeName_;
}

bool IPCWrapperImpl::initChannel() {
  // Copied once under the mutex, so the channel uses a single name throughout.
  const std::string name = pipeName();
  logger_->info("Initializing Communication Channel with NXD with pipename: %s", name.c_str());
  // The client runs as the console user: its FIFOs are that user's.
  if (auto user = zov::platform::consoleUser()) bridge_.setPeerUser(user->uid);
  // When no console user is found, the bridge's peer user is left untouched.
  if (bridge_.CreateIPCChannel(CommunicationBridge::kCommBridgeClient, name, true, kClientWaitMs, nullptr, 0) != 0) {
    logger_->error("", "Problem initializing Communication Channel. Quitting.");
    logger_->error("", "CreateIPCChannel failed");
    return false;
  }
  // ZOV_STARTED must go out before any read, since the client answers it with START_NXD_UPDATE.
  if (!sendZovStarted()) {
    logger_->error("", "Could not send IPC packet to NXD");
    bridge_.CloseIPCChannel();
    return false;
  }
  std::string text;
  // Each failure from here on closes the channel so that the client sees its end close.
  if (!syncRead(text, kUpdateRequestWaitMs)) {
    logger_->error("", "Didnt recieve AUTH message from NXD in %d secs. So closing the channel and quitting",
                   static_cast<int>(kUpdateRequestWaitMs / 1000));
    bridge_.CloseIPCChannel();
    return false;
  }
  if (!waitForUpdateRequest(text)) {
    logger_->error("", "Validation of AUTH packet failed");
    bridge_.CloseIPCChannel();
    return false;
  }
  return true;
}

bool IPCWrapperImpl::syncRead(std::string& text, unsigned timeoutMs) {
  // Any negative read ends the wait at once; an empty result waits 10 ms and polls again, for at
  // most timeoutMs / 10 polls.
  for (unsigned poll = 0; poll < timeoutMs / 10; ++poll) {
    CBPacket packet;
    const int result = bridge_.ReadPacket(packet);
    if (result < 0) {
      logger_->error("", "ReadPacket during sync returned error : %d", result);
      return false;
    }
    if (result == 0) {
      // The raw data can carry proxyUserPassword, so only loggableMessage's form of it is logged.
      logger_->debug("IPC Packet received with data = %s",
                     CommunicationBridge::loggableMessage(packet.data).c_str());
      text = packet.data;
      return true;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return false;
}

bool IPCWrapperImpl::waitForUpdateRequest(const std::string& text) {
  std::string name;
  // The name must be exactly START_NXD_UPDATE; any other first message makes initChannel fail.
  if (!readMessageField(text, "/message/name", name) || name != "START_NXD_UPDATE") return false;
  std::string applicationXmlPath;
  readMessageField(text, "/message/applicationXmlPath", applicationXmlPath);
  ZOVSessionProxy* session = getCurrentSessionProxy();
  // Stored whether or not the field was present, as whatever readMessageField left in the
  // initially empty string.
  if (session != nullptr) session->setApplicationsXmlPath(applicationXmlPath);
  takeCredentials(session, text);
  return true;
}

// Returns 1 when the client ends the channel (the terminate text or a closed pipe), leaving the
// channel as it is. Returns 0 after a stop, a read error or REINIT, each of which closes the
// channel first.
int IPCWrapperImpl::readLoop() {
  for (;;) {
    // Checked once per pass, so setStopFlag takes effect after at most one ReadPacket or one 10 ms
    // pause.
    if (stop_.load()) break;
    CBPacket packet;
    const int result = bridge_.ReadPacket(packet);
    if (result < 0) {
      logger_->error("", "Failed to ReadPacket. Error code: %d", result);
      break;
    }
    // 1 means there is nothing to read yet.
    if (result == 1) {
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    if (packet.data == kTerminateText || packet.data == CommunicationBridge::CommBridgeImpl::kPipeClosedText) {
      // A client that leaves once told to quit did what it was asked: the run keeps its result.
      if (quitSent_.load()) stop_ = true;
      // When no QUIT was sent first, stop_ keeps its value and only the return value marks the
      // end.
      return 1;
    }
    std::string name;
    readMessageField(packet.data, "/message/name", name);
    if (name == "REINIT") {
      // The new name is looked up under either root, message or msg, and is only logged.
      reinit_ = true;
      std::string newName;
      readMessageField(packet.data, "/message/pipeName", newName);
      if (newName.empty()) readMessageField(packet.data, "/msg/pipeName", newName);
      logger_->info("Received ReInit message with pipename = %s", newName.c_str());
      // Nothing opens a channel under the new name: the reader ends here.
      break;
    }
    // All other messages go to handleMessage, which acts only on USER_ACTION.
    handleMessage(packet);
    std::this_thread::sleep_for(kPollPause);
  }
  logger_->info("Closing IPC Channel");
  bridge_.CloseIPCChannel();
  return 0;
}

bool IPCWrapperImpl::handleMessage(const CBPacket& packet) {
  std::string name;
  readMessageField(packet.data, "/message/name", name);
  // Other names are ignored; the method returns true on every path.
  if (name != "USER_ACTION") return true;
  std::string action;
  readMessageField(packet.data, "/message/action_type", action);
  int32_t screenState = kScreenContinue;
  // The match is exact and case-sensitive, so "retry" or a missing action_type keeps
  // kScreenContinue; only CANCEL gives kScreenCancelling.
  if (action == "RETRY") {
    logger_->info("Message for Download Retry recieved from NXD");
  } else if (action == "CANCEL") {
    logger_->info("Message for Download Cancel recieved from NXD");
    screenState = kScreenCancelling;
  }
  ZOVSessionProxy* session = getCurrentSessionProxy();
  // Without a session the answer is dropped.
  if (session == nullptr) return true;
  // The credentials are in place before the workflow sees the answer that makes it use them.
  std::string userName;
  readMessageField(packet.data, "/message/proxyUserName", userName);
  // The user name is read separately only to choose the log line; the password is never logged.
  takeCredentials(session, packet.data);
  if (!userName.empty()) logger_->info("Proxy credencials recieved from NXD");
  session->userAnswer.setScreenState(screenState);
  return true;
}

bool IPCWrapperImpl::sendPacket(const std::string& text) {
  // Any non-zero WritePacket result, such as -4 once the client has gone, is logged and turned
  // into false.
  const int result = bridge_.WritePacket(messagePacket(text));
  if (result != 0) {
    logger_->error("", "Error sending IPC packet to NXD: %d", result);
    return false;
  }
  return true;
}

bool IPCWrapperImpl::sendZovStarted() { return sendPacket(buildMessage("message", {{"name", "ZOV_STARTED"}})); }

bool IPCWrapperImpl::sendQuit() {
  const std::string text = buildMessage("message", {{"name", "QUIT"}});
  const bool sent = sendPacket(text);
  // quitSent_ is set only after a successful write, so a QUIT that failed never lets the client's
  // exit stop the run.
  if (sent) {
    quitSent_ = true;
    logger_->info("Sent IPC packet to quit NXD with data: %s", text.c_str());
  }
  return sent;
}

bool IPCWrapperImpl::sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled) {
  return sendPacket(buildMessage("message", {{"name", "PROGRESS"},
                                             {"percent", std::to_string(static_cast<int>(percent))},
                                             {"isComplete", isComplete},
                                             {"isCancelEnabled", isCancelEnabled}}));
}

bool IPCWrapperImpl::sendErrorMessage(const std::string& errorType, const std::string& errorCode,
                                      const std::string& errorSubCode, const std::string& isRecoverable) {
  const std::string text = buildMessage("message", {{"name", "ERROR"},
                                                    {"errorType", errorType},
                                                    {"errorCode", errorCode},
                                                    {"errorSubCode", errorSubCode},
                                                    {"isRecoverable", isRecoverable}});
  const bool sent = sendPacket(text);
  if (sent) logger_->info("Sent IPC packet to NXD with data: %s", text.c_str());
  return sent;
}

bool IPCWrapperImpl::sendError(const std::string& errorType, int code, int subCode, bool recoverable) {
  // Both codes go as decimal text, and recoverable goes as "true" or "false".
  return sendErrorMessage(errorType, std::to_string(code), std::to_string(subCode), recoverable ? "true" : "false");
}

// Each call forwards the current session proxy, which may be null; helperLaunch then returns 1 and
// the other two do nothing.
int IPCWrapperImpl::launchHelper() { return ::helperLaunch(getCurrentSessionProxy()); }
void IPCWrapperImpl::sendReinit() { ::helperSendReinit(getCurrentSessionProxy()); }
void IPCWrapperImpl::closeHelperChannel() { ::helperCloseChannel(getCurrentSessionProxy()); }
