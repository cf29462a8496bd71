#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/cb_packet.h"

namespace CommunicationBridge {

// Which FIFO of the pair a side reads: roles 1 and 2 read base + "_IN" and write base + "_OUT",
// roles 3 and 4 the other way round.
enum CommBridgeRole : int {
  kCommBridgeServer = 1,
  kCommBridgeServerAlt = 2,
  kCommBridgeClient = 3,
  kCommBridgeClientAlt = 4,
};

using CBNotifyCallback = void (*)(uintptr_t);

// A two-way packet channel between two processes over the FIFOs "/tmp/<name>_IN" and "_OUT". A reader
// thread turns the incoming bytes into packets and queues them; callers take packets without
// waiting and write packets straight into the pipe. A transport failure queues an error packet
// (type 4) whose text says what happened and takes the channel down.
//
// Results: CreateIPCChannel 0 open, 5 already connected, -7 bad name or role, -6 FIFO refused or
// not opened, 4 the peer did not open its end in time. WritePacket 0 written, -4 not connected, 2
// text too long (nothing written), 3 the header could not be written in time (nothing written), -1
// write failure (channel down). ReadPacket 0 packet, 1 nothing waiting, -4 down and empty.
// CloseIPCChannel 0, or -3 when no reader was left to wait for.
//
// FIFOs: made 0600 for the peer user (`setPeerUser`, this process's user by default), opened without
// following links, and accepted only when they are FIFOs owned by root or the peer; group or other
// access is taken away. The FIFOs stay after the channel closes and are reused by the next channel
// of the same name when they pass the same checks.
//
// Threads: any thread may write, read and close. `transferMutex_` serialises writes and the closing
// of descriptors; the wait for the peer in CreateIPCChannel holds only `lifecycleMutex_`, so writes
// on other channels never wait for it. The reader polls its FIFO together with an eventfd, so Close
// wakes it at once; descriptors are closed only by the reader as it ends or after it was joined.
class CommBridgeImpl {
 public:
  CommBridgeImpl();
  CommBridgeImpl(const CommBridgeImpl&) = delete;
  CommBridgeImpl& operator=(const CommBridgeImpl&) = delete;
  // Closes a channel that is still open.
  ~CommBridgeImpl();

  // The user whose FIFOs are accepted besides root's, and to whom FIFOs made here are handed.
  void setPeerUser(uid_t peer);
  // Checked between the attempts to reach the peer: true ends the wait with 4 (a peer process that
  // has exited will never open its end).
  void setWaitAbort(std::function<bool()> abort);

  int CreateIPCChannel(int role, const std::string& name, bool wait, uint32_t timeoutMs,
                       CBNotifyCallback notify, uintptr_t notifyArg);
  int WritePacket(const CBPacket& packet);
  int ReadPacket(CBPacket& out);
  int CloseIPCChannel();

  bool isConnected() const { return connected_.load(); }
  const std::string& basePath() const { return basePath_; }  // set by CreateIPCChannel

  bool PostPacket(const CBPacket& packet);
  void PostErrorPacket(const std::string& text);
  bool EnqueuePacket(const CBPacket& packet);
  bool DequeuePacket(CBPacket& out);
  void ClearQueue();

  static constexpr const char* kPipeClosedText = "Pipe is closed on other end or is invalid";
  static constexpr const char* kReadErrorText = "Error in reading data from the pipe";
  static constexpr const char* kWriteErrorText = "Error in sending the data to the pipe";

 private:
  enum class Wait { kReady, kTimeout, kStop };

  void ReadLoop();
  // Ends the reader's channel: queues `text` (none when empty), closes both descriptors.
  void endChannel(const char* text);
  Wait waitReadable(int timeoutMs);
  bool pause(int timeoutMs);
  bool writeAll(const uint8_t* bytes, size_t size, bool& nothingWritten);
  void stopReader();
  void closeDescriptors();
  void notify();

  std::mutex lifecycleMutex_;  // serialises CreateIPCChannel and CloseIPCChannel
  std::mutex transferMutex_;   // writes, and the descriptors' values while they change
  std::mutex queueMutex_;      // queue_
  std::mutex settingsMutex_;   // notify_, notifyArg_, waitAbort_

  std::string basePath_;  // under lifecycleMutex_
  std::thread reader_;    // under lifecycleMutex_
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  CBNotifyCallback notify_ = nullptr;  // under settingsMutex_
  uintptr_t notifyArg_ = 0;            // under settingsMutex_
  std::function<bool()> waitAbort_;    // under settingsMutex_
  std::atomic<uid_t> peer_;
  std::deque<CBPacket> queue_;  // under queueMutex_
  std::atomic<int> readFd_{-1};   // changed under transferMutex_; used by the reader only
  std::atomic<int> writeFd_{-1};  // changed and used under transferMutex_
  int wakeFd_ = -1;               // eventfd: readable once the reader is to stop
};

}  // namespace CommunicationBridge
