/*
 * Runs a packet channel over two FIFOs under /tmp. CreateIPCChannel makes and opens them, waits
 * for the peer to open its end, then starts a reader thread. ReadLoop decodes 12-byte
 * little-endian headers and their payloads into packets and queues them, calling the notify
 * callback after each. ReadPacket pops packets from that queue. WritePacket encodes and writes
 * under transferMutex_, with a time limit per phase. An eventfd wakes the reader to stop; on a
 * transport failure an error packet is queued and the channel is marked disconnected, and
 * CloseIPCChannel joins the reader and closes the descriptors.
 */
#include "ipc/comm_bridge_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <vector>

#include "ipc/fifo_endpoint.h"

namespace CommunicationBridge {

namespace {

// This is the pause after each attempt to open the write FIFO, so timeoutMs/100 attempts span
// about timeoutMs.
constexpr auto kAttemptPause = std::chrono::milliseconds(100);
// This is the wait before every header read, which also serves as a check for a stop request.
constexpr int kHeaderPauseMs = 5;
// Empty reads allowed while the peer has not opened its write end yet (about 5 s of 5 ms pauses).
constexpr int kEmptyReadsAllowed = 1000;
// Each phase of a write (header, payload) may wait this long for the peer to make room.
constexpr auto kWritePhaseAllowance = std::chrono::milliseconds(1500);

enum class WriteOutcome { kDone, kTimedOut, kFailed };

// For example, 102400 (0x19000) becomes the bytes 00 90 01 00.
void putLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// This reverses putLittleEndian: the bytes 0A 00 00 00 give 10, the message type.
uint32_t getLittleEndian(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Stops at the first NUL or at size, so bytes with no NUL are taken whole.
std::string textBeforeNul(const char* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

// Writes until every byte is out or kWritePhaseAllowance has passed since the call. On EAGAIN or
// EINTR it waits on poll for room; a zero write or any other error fails at once. A poll that
// times out loops back for one more write, after which the spent deadline gives kTimedOut.
WriteOutcome writeWithin(int fd, const uint8_t* bytes, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kWritePhaseAllowance;
  size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, bytes + done, size - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      if (done == size) break;
    } else if (written == 0 || (errno != EAGAIN && errno != EINTR)) {
      return WriteOutcome::kFailed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WriteOutcome::kTimedOut;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return WriteOutcome::kFailed;
  }
  return WriteOutcome::kDone;
}

}  // namespace

// The peer defaults to this process's effective user. The eventfd is non-blocking, so draining it
// stops at an empty counter instead of blocking.
CommBridgeImpl::CommBridgeImpl() : peer_(::geteuid()), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CommBridgeImpl::~CommBridgeImpl() {
  // Closing joins the reader, and stopping it writes to wakeFd_, so the eventfd is closed only
  // afterwards.
  if (reader_.joinable() || readFd_.load() >= 0 || writeFd_.load() >= 0) CloseIPCChannel();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CommBridgeImpl::setPeerUser(uid_t peer) { peer_ = peer; }

void CommBridgeImpl::setWaitAbort(std::function<bool()> abort) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  waitAbort_ = std::move(abort);
}

// Returns 0 once connected, 5 when already connected, -7 for a bad name or role, and 4 when the
// peer did not open its end in time. Any other failure gives -6. lifecycleMutex_ keeps this from
// running alongside CloseIPCChannel.
int CommBridgeImpl::CreateIPCChannel(int role, const std::string& name, bool wait, uint32_t timeoutMs,
                                     CBNotifyCallback notify, uintptr_t notifyArg) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  std::function<bool()> abort;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // A null callback keeps whichever callback was set before.
    if (notify != nullptr) {
      notify_ = notify;
      notifyArg_ = notifyArg;
    }
    abort = waitAbort_;
  }
  if (connected_.load()) return 5;
  if (!isValidChannelName(name) || role < kCommBridgeServer || role > kCommBridgeClientAlt) return -7;
  basePath_ = "/tmp/" + name;
  // Roles up to kCommBridgeServerAlt read "_IN" and write "_OUT", and the other roles do the
  // reverse, so two ends from opposite groups pair up.
  const bool readsIn = role <= kCommBridgeServerAlt;
  const std::string readPath = basePath_ + (readsIn ? "_IN" : "_OUT");
  const std::string writePath = basePath_ + (readsIn ? "_OUT" : "_IN");

  // A reader that ended on a transport failure has not been waited for yet.
  stopReader();
  if (wakeFd_ < 0) return -6;
  const uid_t peer = peer_.load();
  if (makeChannelFifo(writePath, peer) != 0 || makeChannelFifo(readPath, peer) != 0) return -6;
  int error = 0;
  const int readFd = openChannelFifo(readPath, O_RDONLY, peer, error);
  if (readFd < 0) return -6;

  // With wait, a timeoutMs of 5000 gives 50 attempts of 100 ms each, and any value below 100 gives
  // none, so the call returns 4. Without wait there is exactly one attempt.
  const uint32_t attempts = wait ? timeoutMs / 100 : 1;
  int writeFd = -1;
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    writeFd = openChannelFifo(writePath, O_WRONLY, peer, error);
    // ENXIO means no reader has the FIFO open yet, so it is retried; any other error gives up.
    if (writeFd < 0 && error != ENXIO) {
      ::close(readFd);
      return -6;
    }
    std::this_thread::sleep_for(kAttemptPause);
    // The pause comes even after a successful open. The abort callback, copied under
    // settingsMutex_, can end the waiting early.
    if (writeFd >= 0 || (abort && abort())) break;
  }
  if (writeFd < 0) {
    ::close(readFd);
    return 4;
  }

  // A wake left in the eventfd by an earlier stop would make the new reader's first pause or poll
  // stop at once, so the counter is emptied before the reader starts.
  uint64_t drained = 0;
  while (::read(wakeFd_, &drained, sizeof drained) > 0) {
  }
  {
    std::lock_guard<std::mutex> lock(transferMutex_);
    readFd_ = readFd;
    writeFd_ = writeFd;
  }
  connected_ = true;
  // Packets from an earlier connection are discarded. With SIGPIPE ignored, writing to a FIFO
  // whose reader has gone gives EPIPE, which writeWithin reports as kFailed, rather than ending
  // the process.
  ClearQueue();
  ::signal(SIGPIPE, SIG_IGN);
  running_ = true;
  // If the thread cannot start, the descriptors are closed and the channel is left disconnected.
  try {
    reader_ = std::thread([this] { ReadLoop(); });
  } catch (const std::system_error&) {
    running_ = false;
    std::lock_guard<std::mutex> lock(transferMutex_);
    closeDescriptors();
    connected_ = false;
    return -6;
  }
  return 0;
}

// Returns 0 when sent, -4 when not connected, 2 for an oversized payload, and 3 when the header
// timed out, in which case the channel stays up. It returns -1 when the channel had to be ended.
int CommBridgeImpl::WritePacket(const CBPacket& packet) {
  std::lock_guard<std::mutex> lock(transferMutex_);
  if (!connected_.load()) return -4;
  // The packet's own length is ignored. The text up to its first NUL is sent followed by one NUL,
  // so the longest text is 102399 bytes.
  const std::string text = textBeforeNul(packet.data.data(), packet.data.size());
  const size_t length = text.size() + 1;
  if (length > kCBMaxPayloadLength) return 2;
  const int fd = writeFd_.load();
  if (fd < 0) return -1;

  uint8_t header[kCBHeaderSize];
  putLittleEndian(header, packet.type);
  putLittleEndian(header + 4, packet.id);
  putLittleEndian(header + 8, static_cast<uint32_t>(length));
  // A 12-byte write into a FIFO is all or nothing, so a header that timed out left nothing behind.
  WriteOutcome outcome = writeWithin(fd, header, sizeof header);
  if (outcome == WriteOutcome::kTimedOut) return 3;
  if (outcome == WriteOutcome::kDone)
    outcome = writeWithin(fd, reinterpret_cast<const uint8_t*>(text.c_str()), length);
  // A payload that timed out or failed may have left part of a packet in the FIFO, so the channel
  // is ended from here on.
  if (outcome == WriteOutcome::kDone) return 0;

  PostErrorPacket(kWriteErrorText);
  // The reader still uses its descriptor: it closes it itself once woken.
  ::close(writeFd_.exchange(-1));
  connected_ = false;
  // The eventfd wakes the reader from its poll so that it ends too.
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  return -1;
}

int CommBridgeImpl::ReadPacket(CBPacket& out) {
  // Queued packets, including the error packet, are still handed out after the channel has ended.
  // -4 comes only once the queue is empty.
  if (DequeuePacket(out)) return 0;
  if (!connected_.load()) return -4;
  // A return of 1 with a none packet means the channel is connected but nothing is waiting.
  out = CBPacket{kCBPacketNone, kCBPacketIdNone, 0, ""};
  return 1;
}

int CommBridgeImpl::CloseIPCChannel() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  // Returns -3 when no reader thread was left to join, for example when the channel was never
  // created or is already closed.
  const bool hadReader = reader_.joinable();
  stopReader();
  {
    std::lock_guard<std::mutex> lock(transferMutex_);
    closeDescriptors();
    connected_ = false;
  }
  return hadReader ? 0 : -3;
}

void CommBridgeImpl::stopReader() {
  // running_ is cleared before the wake, so a reader that checks between the two still stops at
  // its next check.
  running_ = false;
  if (!reader_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  reader_.join();
}

void CommBridgeImpl::closeDescriptors() {
  // Swapping in -1 before closing means each descriptor is closed only once.
  const int writeFd = writeFd_.exchange(-1);
  if (writeFd >= 0) ::close(writeFd);
  const int readFd = readFd_.exchange(-1);
  if (readFd >= 0) ::close(readFd);
}

// The callback runs after the push, so it can already dequeue the packet. EnqueuePacket always
// returns true.
bool CommBridgeImpl::PostPacket(const CBPacket& packet) {
  const bool pushed = EnqueuePacket(packet);
  notify();
  return pushed;
}

void CommBridgeImpl::PostErrorPacket(const std::string& text) {
  EnqueuePacket(CBPacket{kCBPacketError, kCBPacketIdNone, static_cast<uint32_t>(text.size() + 1), text});
  notify();
}

void CommBridgeImpl::notify() {
  // The callback and its argument are copied under settingsMutex_, and the callback runs without
  // holding that lock.
  CBNotifyCallback callback = nullptr;
  uintptr_t argument = 0;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    callback = notify_;
    argument = notifyArg_;
  }
  if (callback != nullptr) callback(argument);
}

bool CommBridgeImpl::EnqueuePacket(const CBPacket& packet) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(packet);
  return true;
}

bool CommBridgeImpl::DequeuePacket(CBPacket& out) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void CommBridgeImpl::ClearQueue() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
}

// Returns false when woken or no longer running or connected, and true after a quiet timeoutMs.
bool CommBridgeImpl::pause(int timeoutMs) {
  pollfd wake{wakeFd_, POLLIN, 0};
  if (::poll(&wake, 1, timeoutMs) > 0) return false;
  return running_.load() && connected_.load();
}

// With timeoutMs -1 this blocks until data or a wake arrives. A wake wins over data that arrives
// at the same moment.
CommBridgeImpl::Wait CommBridgeImpl::waitReadable(int timeoutMs) {
  pollfd fds[2] = {{readFd_.load(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (fds[1].revents != 0 || !running_.load() || !connected_.load()) return Wait::kStop;
  if (ready > 0) return Wait::kReady;
  return Wait::kTimeout;
}

// Holding transferMutex_ keeps the descriptors from being closed under a WritePacket in progress.
// A null text means a requested stop and posts no error packet.
void CommBridgeImpl::endChannel(const char* text) {
  std::lock_guard<std::mutex> lock(transferMutex_);
  if (text != nullptr) PostErrorPacket(text);
  closeDescriptors();
  connected_ = false;
}

void CommBridgeImpl::ReadLoop() {
  // The descriptor is loaded once. Only endChannel closes it, after this loop stops using it.
  const int fd = readFd_.load();
  int emptyReads = 0;
  while (running_.load() && connected_.load()) {
    uint8_t header[kCBHeaderSize];
    ssize_t got = 0;
    for (;;) {
      // Each header read first waits 5 ms. A wake or stop ends the channel without an error
      // packet.
      if (!pause(kHeaderPauseMs)) return endChannel(nullptr);
      got = ::read(fd, header, sizeof header);
      if (got > 0) break;
      if (got == 0) {
        // No writer on the other end: allowed only until the peer first opens it.
        if (emptyReads < kEmptyReadsAllowed) {
          ++emptyReads;
          continue;
        }
        return endChannel(kPipeClosedText);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return endChannel(kReadErrorText);
      // With nothing to read yet, this blocks until data or a wake arrives.
      if (waitReadable(-1) == Wait::kStop) return endChannel(nullptr);
    }
    // A header is 12 bytes, so a shorter read is treated as the peer closing.
    if (static_cast<size_t>(got) < sizeof header) return endChannel(kPipeClosedText);
    // After the first header, any later end of file ends the channel at once.
    emptyReads = kEmptyReadsAllowed;
    const uint32_t length = getLittleEndian(header + 8);
    // length counts the NUL, so 0 cannot be valid, and anything above 102400 is refused before
    // allocating.
    if (length == 0 || length > kCBMaxPayloadLength) return endChannel(kPipeClosedText);

    std::vector<char> payload(length);
    size_t filled = 0;
    while (filled < length) {
      const ssize_t read = ::read(fd, payload.data() + filled, length - filled);
      if (read > 0) {
        filled += static_cast<size_t>(read);
      } else if (read == 0) {
        return endChannel(kPipeClosedText);
      } else if (errno == EAGAIN) {
        if (waitReadable(-1) == Wait::kStop) return endChannel(nullptr);
      } else if (errno != EINTR) {
        return endChannel(kReadErrorText);
      }
    }
    // The length is recomputed from the text: a payload "ab\0xyz" of length 6 is queued as "ab"
    // with length 3.
    std::string data = textBeforeNul(payload.data(), payload.size());
    const auto dataLength = static_cast<uint32_t>(data.size() + 1);
    PostPacket(CBPacket{getLittleEndian(header), getLittleEndian(header + 4), dataLength, std::move(data)});
  }
  // The loop ends once running_ or connected_ is cleared, and the channel is then closed without
  // an error packet.
  endChannel(nullptr);
}

}  // namespace CommunicationBridge
