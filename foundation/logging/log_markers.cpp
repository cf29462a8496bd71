/*
 * Picks a log target's level from marker files in its logs folder, and tells whether the rvk.trace
 * marker switches pruning off. Both functions open the folder through openTrustedFolder and look
 * up names relative to that descriptor, and neither follows a symbolic link at the final name.
 */
#include "foundation/logging/log_markers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/files/trusted_folder.h"
#include "foundation/logging/log_level.h"

namespace qubo {

using zov::platform::UniqueFd;

namespace {

// Looks the name up relative to folderFd with AT_SYMLINK_NOFOLLOW, which describes a link itself.
// A link to a regular file therefore fails S_ISREG, as do a folder and a missing name.
bool regularFileIn(int folderFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// "ZOV.log" -> "ZOV.<extension>"; a name without '.' gets the extension appended.
std::string withExtension(const std::string& fileName, const char* extension) {
  const size_t dot = fileName.rfind('.');
  return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + "." + extension;
}

}  // namespace

int levelWithMarkers(const std::string& logsFolder, const std::string& fileName, int level) {
  const UniqueFd folder = openTrustedFolder(logsFolder);
  if (!folder) return level;
  // Caps the level at kLogDebug without raising it: a given kLogError becomes kLogDebug, while a
  // given kLogTrace stays kLogTrace.
  const int debugLevel = level > kLogDebug ? kLogDebug : level;
  // The log's own markers are checked first, and a found own debug marker returns before rvk.trace
  // is looked at.
  if (regularFileIn(folder.get(), withExtension(fileName, "trace"))) return kLogTrace;
  if (regularFileIn(folder.get(), withExtension(fileName, "debug"))) return debugLevel;
  if (regularFileIn(folder.get(), "rvk.trace")) return kLogTrace;
  if (regularFileIn(folder.get(), "rvk.debug")) return debugLevel;
  return level;
}

bool keepLogsMarkerSet(const std::string& folder) {
  const UniqueFd folderFd = openTrustedFolder(folder);
  if (!folderFd) return false;
  // Non-blocking and regular files only: a FIFO planted under the marker's name must not hang root.
  const UniqueFd marker(
      ::openat(folderFd.get(), "rvk.trace", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!marker) return false;
  struct stat st {};
  if (::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Zeroed and larger than the nine bytes read, so head stays NUL-terminated for strcmp whatever
  // the file holds.
  char head[16] = {};
  size_t got = 0;
  while (got < 9) {
    const ssize_t n = ::read(marker.get(), head + got, 9 - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error stops the loop early; the bytes read so far are still compared.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // strcmp stops at the first NUL, so the match needs the eight marker characters followed by a
  // NUL or end of data in the ninth byte. A trailing newline or an extra character fails.
  return std::strcmp(head, "txwadgkg") == 0;
}

}  // namespace qubo
