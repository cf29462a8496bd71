#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrapper/services/ipc_wrapper.h"
#include "ipc/comm_bridge_impl.h"

namespace qubo {
class Logger;
}

// The channel to the desktop client in self-update mode: announces ZOV (ZOV_STARTED), takes the
// client's START_NXD_UPDATE, reports PROGRESS, ERROR and QUIT, and hands the client's USER_ACTION
// answers to the session. Messages are XML documents with the root `message` and a `name` child.
// The helper handshake (helper_handshake.h) is reached through the same service.
//
// Threads: initChannel on the headless loop's thread, readLoop on the IPC reader thread, sends on
// any workflow thread (the channel serialises them). The stop flag is atomic. The pipe name is
// written before the reader starts, under `nameMutex_`.
class IPCWrapperImpl : public IPCWrapper {
 public:
  IPCWrapperImpl();
  ~IPCWrapperImpl() override;

  void setStopFlag(bool stop) override;
  bool stopFlag() const override;
  void setPipeName(const std::string& name) override;
  bool initChannel() override;
  int readLoop() override;
  bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) override;
  bool sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled) override;
  bool sendQuit() override;
  int launchHelper() override;
  void sendReinit() override;
  void closeHelperChannel() override;

  bool syncRead(std::string& text, unsigned timeoutMs);
  bool waitForUpdateRequest(const std::string& text);
  bool handleMessage(const CommunicationBridge::CBPacket& packet);
  bool sendPacket(const std::string& text);
  bool sendZovStarted();
  bool sendErrorMessage(const std::string& errorType, const std::string& errorCode,
                        const std::string& errorSubCode, const std::string& isRecoverable);

  static constexpr const char* kTerminateText = "Terminate channel";

 private:
  std::string pipeName() const;

  std::unique_ptr<qubo::Logger> logger_;
  CommunicationBridge::CommBridgeImpl bridge_;
  mutable std::mutex nameMutex_;
  std::string pipeName_;  // under nameMutex_
  std::atomic<bool> reinit_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> quitSent_{false};
};
