#pragma once

#include <string>

#include "ipc/comm_bridge_impl.h"

// The workflow's view of the channel to the desktop client in self-update mode, and of the
// handshake with the older application manager's elevated helper. The messaging subsystem provides
// the real one (ipc/, registered in bootstrapper/services/neighbour_services.cpp); the absent one
// cannot be opened, sends nothing and launches no helper. Message handling reaches the session
// (getCurrentSessionProxy), never the workflow object.
//
// Threads: `initChannel` runs on the headless loop's thread before its first step, `readLoop` on the
// reader thread, the sends on any workflow thread. `setStopFlag` may be called from any thread and
// must end a running `readLoop` (it is polled).
class IPCWrapper {
 public:
  virtual ~IPCWrapper() = default;

  // The process-wide channel: the registered one, or the absent one.
  static IPCWrapper& getInstance();

  virtual void setStopFlag(bool stop) = 0;
  virtual bool stopFlag() const = 0;
  virtual void setPipeName(const std::string& name) = 0;
  // Opens the channel, sends ZOV_STARTED and waits up to 5 s for START_NXD_UPDATE, whose fields it
  // stores in the session; false when the channel cannot be opened or the request does not come.
  virtual bool initChannel() = 0;
  // Reads packets until the channel ends or the stop flag is set; 1 when the client ended the
  // channel, else 0.
  virtual int readLoop() = 0;
  // True when the packet was written.
  virtual bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) = 0;
  virtual bool sendProgress(float percent, const std::string& isComplete,
                            const std::string& isCancelEnabled) = 0;
  virtual bool sendQuit() = 0;

  // The elevated helper of the older application manager: runs it with a new channel name and
  // performs the SYNC / AUTH / AUTH_RESP handshake on the session's helper bridge; 0 on success
  // (sets the session's helperPath, helperBridgeName and helperLaunched).
  virtual int launchHelper() = 0;
  // Names the helper channel (option ptvHelperPipeName, else a new GUID) and sends REINIT.
  virtual void sendReinit() = 0;
  virtual void closeHelperChannel() = 0;
};

// The packet channel object of the helper handshake, owned by the session (made by
// ZOVSessionProxy::init through the registered services; an open channel is closed when deleted).
using CommBridgeImpl = CommunicationBridge::CommBridgeImpl;

// Free-function forms of the helper handshake, as the workflow calls them.
int launchHelper();
void sendReinit();
void closeHelperChannel();
