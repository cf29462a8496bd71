/*
 * Provides the correlation IDs that events carry: a session ID made once per process, and a
 * workflow ID kept in a small file so that separate processes share it. An ID read from that file
 * is accepted only in the exact braced form. Every generated ID falls back to a fixed default of
 * the same form.
 */
#include "analytics/event_identifiers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "foundation/files/trusted_folder.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/uuid_string.h"
#include "platform/console_user.h"
#include "platform/unique_fd.h"
#include "platform/user_owned_file.h"

namespace {

constexpr size_t kIdLength = 38;
const char* const kDefaultSessionID = "{SDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
const char* const kDefaultWorkflowID = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
const char* const kWorkflowIDFileName = "temp_zov_wid";

std::string newBracedGUID(const char* fallback) {
  std::string guid;
  // A failure or an unexpected length falls back to the fixed default, so every result keeps the
  // 38-character braced form.
  if (!qubo::createUUIDString(guid) || guid.size() != 36) return fallback;
  return "{" + guid + "}";
}

// "{" + 36 letters, digits or dashes + "}": the ID goes into events and onto other processes'
// command lines, so nothing else is taken from a file another process could write.
bool isWellFormedID(const std::string& id) {
  if (id.size() != kIdLength || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i + 1 < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

// The first bytes of a regular file, opened without following a link; false when it cannot be read.
bool readSmallFile(const std::string& path, std::string& text) {
  // O_NOFOLLOW refuses a link at the path and O_NONBLOCK keeps the open from blocking on a FIFO;
  // fstat then rejects anything that is not a regular file.
  zov::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char buffer[256];
  // A single read of at most 256 bytes; the caller uses only the first 38.
  const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
  if (count < 0) return false;
  text.assign(buffer, static_cast<size_t>(count));
  return true;
}

}  // namespace

std::string getSessionID() {
  // A function-local static is initialised once, even under concurrent first calls, so every
  // caller in the process gets the same ID.
  static const std::string sessionID = newBracedGUID(kDefaultSessionID);
  return sessionID;
}

bool getEventDataFolder(std::string& folder) {
  const auto user = zov::platform::consoleUser();
  return user && qubo::makeUserFolder(*user, ".local/share/Tavix/QUBO", &folder);
}

std::string readOrCreateWorkflowID(const std::string& folder, qubo::Logger* logger) {
  if (folder.empty()) return newBracedGUID(kDefaultWorkflowID);
  const std::string path = folder + "/" + kWorkflowIDFileName;
  std::string text;
  if (readSmallFile(path, text)) {
    const std::string id = text.substr(0, kIdLength);
    if (isWellFormedID(id)) return id;
    ::unlink(path.c_str());
  }
  const std::string id = newBracedGUID(kDefaultWorkflowID);
  struct stat info {};
  std::string error;
  // The file is given the folder's owner; if stat or the user lookup fails, nothing is written and
  // only the warning is logged.
  const auto owner = ::stat(folder.c_str(), &info) == 0 ? zov::platform::lookupUser(info.st_uid) : std::nullopt;
  if (!owner || !zov::platform::writeFileOwnedByUser(path, id, *owner, 0600, error)) {
    if (logger != nullptr) logger->warn(nullptr, "Failed to create workflowID file at: %s", path.c_str());
  }
  return id;
}

bool deleteWorkflowIDFile(const std::string& folder, qubo::Logger* logger, int& error) {
  error = 0;
  if (folder.empty()) return true;
  const std::string path = folder + "/" + kWorkflowIDFileName;
  // A file that is already gone counts as success, so deleting twice returns true both times.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = errno;
  if (logger != nullptr) logger->warn(nullptr, "Failed to delete workflow ID file");
  return false;
}
