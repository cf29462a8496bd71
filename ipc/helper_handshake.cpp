/*
 * Starts the elevated helper program and proves this process to it over a FIFO channel in which
 * this process is the server. helperLaunch checks the helper's path, the configured token words
 * and the path's root ownership, makes the two FIFOs, spawns the helper with the channel name, and
 * then runs handshakeWithHelper: wait for SYNC, send AUTH with an MD5 token and this pid, wait for
 * AUTH_RESP and map it through validateAuthResponse. HelperChild tracks the spawned process, so
 * every wait ends early when it exits and it is stopped or reaped afterwards. The process-wide
 * helperElevated flag makes later calls return 0 at once.
 */
#include "ipc/helper_handshake.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "bootstrapper/system_check.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folders.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/uuid_string.h"
#include "foundation/xml/xml_parser.h"
#include "ipc/client_messages.h"
#include "ipc/comm_bridge_impl.h"
#include "ipc/fifo_endpoint.h"
#include "package_download/md5_validator.h"
#include "platform/child_process.h"
#include "platform/settings.h"

using CommunicationBridge::buildMessage;
using CommunicationBridge::messagePacket;
using CommunicationBridge::readMessageField;

namespace {

// Used as the channel-open wait when isNxdcSupported is true: 3600000 ms, one hour; the next
// constant applies otherwise.
constexpr uint32_t kHelperWaitMs = 3600000;
constexpr uint32_t kOldSystemHelperWaitMs = 2000;
// readPacketWithTimeout turns these into poll counts: 3600000 / 10 = 360000 polls for SYNC and
// 600000 / 10 = 60000 for AUTH_RESP, with a 10 ms pause after each empty poll.
constexpr uint32_t kSyncWaitMs = 3600000;
constexpr uint32_t kAuthResponseWaitMs = 600000;

// Set only after a successful handshake; once true, helperLaunch returns 0 without starting
// another helper for the rest of the process.
std::atomic<bool> helperElevated{false};

std::unique_ptr<qubo::Logger> handshakeLogger() {
  return std::make_unique<qubo::Logger>("ZOV", "", "PTVCommon", "", "ZOVWorkflowManager");
}

// True only for exactly length characters, each in 'A'..'Z'; for example "ABCDE" with length 5
// passes, while "ABCDe" and "ABCD" fail.
bool isWord(const std::string& word, size_t length) {
  if (word.size() != length) return false;
  for (char c : word)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// The helper process while the handshake waits for it.
class HelperChild {
 public:
  explicit HelperChild(pid_t pid) : pid_(pid) {}
  // True once the helper has exited (it is reaped then).
  bool exited() {
    // reaped_ keeps the answer once the child has been collected, because a second waitpid on a
    // collected pid no longer reports it.
    if (reaped_.load()) return true;
    int status = 0;
    // With WNOHANG, waitpid returns at once; only a return equal to pid_ means the child ended and
    // was collected, and 0 means it still runs.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return reaped_.load();
  }
  // A helper that failed the handshake is stopped and reaped.
  void stop() {
    if (exited()) return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM the child gets up to 200 checks 10 ms apart, about two seconds, before
    // SIGKILL.
    for (int i = 0; i < 200 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }
  // A helper that took over goes on alone; it is reaped whenever it ends.
  void release() {
    if (exited()) return;
    // The detached thread owns the blocking waitpid from here on, so the caller never blocks on a
    // helper that keeps running.
    std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }

 private:
  pid_t pid_;
  std::atomic<bool> reaped_{false};
};

// The first packet within `timeoutMs`, unless the helper exits first.
bool readPacketWithTimeout(CommunicationBridge::CommBridgeImpl& bridge, HelperChild& child, std::string& text,
                           uint32_t timeoutMs, qubo::Logger& logger) {
  // Runs timeoutMs / 10 polls, so 600000 ms gives 60000; a timeout under 10 ms gives no poll and
  // returns false at once.
  for (uint32_t poll = 0; poll < timeoutMs / 10; ++poll) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge.ReadPacket(packet);
    // 0 is a whole packet and a negative value is an error that ends the wait; any other value
    // means nothing has arrived yet.
    if (result == 0) {
      text = packet.data;
      return true;
    }
    if (result < 0) {
      logger.warn("", "ReadPacket returned error : %d", result);
      break;
    }
    // A helper that has exited can send nothing more, so the wait ends without spending the rest
    // of the timeout.
    if (child.exited()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  logger.warn("", "time out in reading from pipe");
  return false;
}

bool sendAuthPacket(CommunicationBridge::CommBridgeImpl& bridge) {
  // The token depends on the current time, so it is rebuilt for each AUTH; an empty token means
  // the words are not configured, and nothing is written.
  const std::string token = buildAuthToken(::time(nullptr));
  if (token.empty()) return false;
  return bridge.WritePacket(messagePacket(buildAuthPacket(token, static_cast<unsigned long>(::getpid())))) == 0;
}

int handshakeWithHelper(ZOVSessionProxy& session, const std::string& pipeName, HelperChild& child) {
  auto logger = handshakeLogger();
  CommunicationBridge::CommBridgeImpl& bridge = *session.helperBridge;
  // The peer user is uid 0 (root), where the client channel uses the console user's uid instead.
  bridge.setPeerUser(0);
  // Lets the bridge's waits give up as soon as the helper exits. The lambda refers to the caller's
  // child, so helperLaunch clears it before child goes out of scope.
  bridge.setWaitAbort([&child] { return child.exited(); });
  const uint32_t wait = SystemCheck().isNxdcSupported() ? kHelperWaitMs : kOldSystemHelperWaitMs;
  // Created as the server under pipeName, whose FIFOs helperLaunch made beforehand.
  if (bridge.CreateIPCChannel(CommunicationBridge::kCommBridgeServer, pipeName, true, wait, nullptr, 0) != 0) {
    logger->warn("", "Problem initializing Communication Channel.");
    return 1;
  }
  // Every failure after the channel exists closes it and returns 1, so the session's bridge is not
  // left connected.
  auto fail = [&](const char* message) {
    logger->warn("", "%s", message);
    bridge.CloseIPCChannel();
    return 1;
  };
  std::string text;
  // The order is fixed: SYNC must come first, AUTH is sent only after SYNC validates, and
  // AUTH_RESP is read only after AUTH has gone out.
  if (!readPacketWithTimeout(bridge, child, text, kSyncWaitMs, *logger)) return fail("Did not receive SYNC pkt.");
  if (!validateSyncPacket(text)) return fail("Validation of SYNC pkt failed!");
  if (!sendAuthPacket(bridge)) return fail("Could not send AUTH pkt.");
  if (!readPacketWithTimeout(bridge, child, text, kAuthResponseWaitMs, *logger))
    return fail("Did not receive AUTH_RESP pkt");
  // A non-zero result (1, 24 or 73) is passed back unchanged; 0 leaves the channel open for the
  // later REINIT and close calls.
  const int result = validateAuthResponse(text);
  if (result != 0) {
    logger->warn("", "Validation of AUTH_RESP pkt failed with error %d", result);
    bridge.CloseIPCChannel();
  }
  return result;
}

}  // namespace

// Always returns true; the path is a special folder chosen by isNxdcSupported plus fixed
// components.
bool getHelperPath(std::string& path) {
  path.clear();
  if (SystemCheck().isNxdcSupported()) {
    qubo::getSpecialFolderPath(static_cast<qubo::SpecialFolderId>(28), path);
    qubo::appendPathComponent(path, "ElevationManager");
    qubo::appendPathComponent(path, "Tavix Installer");
  } else {
    qubo::getSpecialFolderPath(static_cast<qubo::SpecialFolderId>(23), path);
    path += "/Portivo/";
    qubo::appendPathComponent(path, "NBM");
    qubo::appendPathComponent(path, "Utilities");
    qubo::appendPathComponent(path, "PTVHelper");
  }
  return true;
}

// gmtime_r gives UTC fields in which tm_mon counts from 0 and tm_year from 1900, hence the +1 and
// +1900; time 0 gives "01011970:00:00".
std::string gmtTimeStamp(time_t when) {
  struct tm parts {};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%04d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900,
                parts.tm_hour, parts.tm_min);
  return text;
}

std::string buildAuthToken(time_t when) {
  // The settings are read on each call, so a change takes effect at the next token.
  const std::string prefix = zov::platform::setting("helperTokenPrefix");
  const std::string suffix = zov::platform::setting("helperTokenSuffix");
  // Both words must be all capitals of exact length 5 and 3; otherwise the empty token tells
  // callers the words are not configured.
  if (!isWord(prefix, 5) || !isWord(suffix, 3)) return "";
  // The input is 5 + 14 + 3 = 22 characters for a four-digit year, and the result is its MD5
  // digest in hex.
  const std::string input = prefix + gmtTimeStamp(when) + suffix;
  std::string token;
  tavix::PackageDownloadManager::MD5Validator().digestToHex(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()),
                             token);
  return token;
}

std::string buildAuthPacket(const std::string& token, unsigned long pid) {
  // Uses the root msg, matching the SYNC and AUTH_RESP the helper sends, whereas the client
  // channel uses message.
  return buildMessage("msg", {{"msgId", "AUTH"}, {"token", token}, {"pid", std::to_string(pid)}});
}

bool validateSyncPacket(const std::string& text) {
  std::string id;
  // Only msgId is checked; the rest of the packet is ignored.
  return readMessageField(text, "/msg/msgId", id) && id == "SYNC";
}

int validateAuthResponse(const std::string& text) {
  qubo::XMLParser parser;
  std::string id;
  // msgId is checked first through readMessageField, and the XML parser is loaded only afterwards
  // for the status fields.
  if (!readMessageField(text, "/msg/msgId", id) || id != "AUTH_RESP") return 1;
  std::string eStatus;
  std::string signStatus;
  // A missing eStatus gives 1. eStatus is judged before signStatus is even read, so "false" there
  // gives 24 whatever signStatus holds.
  if (!parser.initWithXMLString(text) || !parser.stringValueForXQuery("/msg/eStatus", eStatus)) return 1;
  if (eStatus == "false") return 24;
  if (!parser.stringValueForXQuery("/msg/signStatus", signStatus)) return 1;
  // Only the exact text "false" refuses; any other value, such as "FALSE" or "no", counts as
  // accepted.
  if (signStatus == "false") return 73;
  return 0;
}

bool isRootOnlyPath(const std::string& path) {
  // Relative paths are refused before any lstat.
  if (path.empty() || path.front() != '/') return false;
  std::string prefix;
  size_t at = 0;
  for (;;) {
    // Each pass takes the prefix up to the next slash, so for /usr/bin/env the checks are /usr,
    // then /usr/bin, then /usr/bin/env.
    const size_t next = path.find('/', at + 1);
    prefix = path.substr(0, next == std::string::npos ? path.size() : next);
    if (prefix.empty()) prefix = "/";
    struct stat info {};
    // lstat does not follow links, so a symbolic link at any step fails the type check below;
    // every step must also be owned by uid 0.
    if (::lstat(prefix.c_str(), &info) != 0 || info.st_uid != 0) return false;
    const bool last = next == std::string::npos;
    // Every step but the last must be a directory, and the last must be a regular file.
    if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) return false;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A group- or other-writable step is always refused for the file, and refused for a folder
    // unless the folder has the sticky bit.
    if (othersWrite && (last || (info.st_mode & S_ISVTX) == 0)) return false;
    if (last) return true;
    at = next;
  }
}

int helperLaunch(ZOVSessionProxy* session) {
  // Checked before anything else, so a call after a success neither stats, spawns nor touches the
  // session.
  if (helperElevated.load()) return 0;
  auto logger = handshakeLogger();
  if (session == nullptr || !session->helperBridge) return 1;
  std::string path;
  getHelperPath(path);
  // Stored before the existence check, so the session holds the path even when 41 is returned.
  session->setHelperPath(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    logger->warn("", "PTvHelper does not exists at path %s ", path.c_str());
    return 41;
  }
  logger->info("PTV Helper Path is %s", path.c_str());
  // The token words are checked before spawning, so a missing configuration never starts a helper
  // that could only fail at AUTH.
  if (buildAuthToken(::time(nullptr)).empty()) {
    logger->warn("", "The helper handshake needs the settings helperTokenPrefix (five capital letters) and "
                     "helperTokenSuffix (three capital letters)");
    return 1;
  }
  std::string pipeName;
  // A fresh UUID per launch names both FIFOs and is the helper's only argument besides its path.
  qubo::createUUIDString(pipeName);
  // Checked after stat, so a missing helper gives 41 and one that other users could change gives
  // 24.
  if (!isRootOnlyPath(path)) {
    logger->warn("", "The helper at %s could be changed by a user other than root: not started", path.c_str());
    logger->warn("", "Failed to execute the PTVHelper process!");
    return 24;
  }
  // The FIFOs exist, root's alone, before the helper's name for them is visible to anyone.
  if (CommunicationBridge::makeChannelFifo("/tmp/" + pipeName + "_IN", 0) != 0 ||
      CommunicationBridge::makeChannelFifo("/tmp/" + pipeName + "_OUT", 0) != 0) {
    logger->warn("", "Problem initializing Communication Channel.");
    return 1;
  }
  zov::platform::ChildSpec spec;
  spec.path = path;
  spec.argv = {path, "--pipename=" + pipeName};
  spec.nullStdin = true;
  int error = 0;
  const pid_t pid = zov::platform::spawnChild(spec, error);
  // A pid of 0 or less means the spawn failed; error is not inspected here.
  if (pid <= 0) {
    logger->warn("", "Failed to execute the PTVHelper process!");
    return 24;
  }
  HelperChild child(pid);
  const int result = handshakeWithHelper(*session, pipeName, child);
  // Cleared here because the abort callback set in handshakeWithHelper refers to child, which ends
  // with this function.
  session->helperBridge->setWaitAbort(nullptr);
  if (result != 0) {
    logger->warn("", "Handshake with PTVHelper failed");
    // A helper that failed the handshake is terminated and reaped before the error is returned.
    child.stop();
    return result;
  }
  // On success the helper keeps running and is reaped in the background; the two flags mark the
  // step done for this process and for the session.
  child.release();
  helperElevated = true;
  session->helperLaunched = true;
  return 0;
}

void helperSendReinit(ZOVSessionProxy* session) {
  if (session == nullptr || !session->helperBridge) return;
  // Reuses the session's helper pipe name when it has one, and otherwise makes a new UUID.
  std::string name = session->ptvHelperPipeName();
  if (name.empty()) qubo::createUUIDString(name);
  session->setHelperBridgeName(name);
  session->helperBridge->WritePacket(messagePacket(buildMessage("msg", {{"msgId", "REINIT"}, {"pipeName", name}})));
}

void helperCloseChannel(ZOVSessionProxy* session) {
  // Does nothing for a null session or a session without a bridge.
  if (session != nullptr && session->helperBridge) session->helperBridge->CloseIPCChannel();
}
