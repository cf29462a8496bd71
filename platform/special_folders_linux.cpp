/*
 * Maps folder kinds to Linux paths and gathers the inputs a folder table needs. Machine-wide kinds
 * become a fixed subfolder appended to a checked, slash-trimmed root prefix, and per-user kinds
 * become paths relative to a home folder. FolderRoots::current reads the prefix setting, the
 * effective and console users and the executable path. bundleOrExecutable strips an
 * X/Contents/MacOS tail, and runningExecutablePath reads the /proc/self/exe link with a growing
 * buffer.
 */
#include "platform/special_folders_linux.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/settings.h"

namespace zov::platform {
namespace {

// An empty prefix means the real root and yields an empty prefix. A relative prefix, or one with a
// '..' component, gives nullopt. Appending '/' lets a final '..' match too: "/srv/.." becomes
// "/srv/../", while "/srv/x..y" passes. Trailing slashes are dropped, so "/srv/x//" gives "/srv/x"
// and "///" gives an empty prefix.
std::optional<std::string> normalisedPrefix(const std::string& rootPrefix) {
  if (rootPrefix.empty()) return std::string();
  if (rootPrefix.front() != '/') return std::nullopt;
  if ((rootPrefix + "/").find("/../") != std::string::npos) return std::nullopt;
  const size_t last = rootPrefix.find_last_not_of('/');
  return last == std::string::npos ? std::string() : rootPrefix.substr(0, last + 1);
}

// kDocuments has no machine-wide folder, so it falls through to nullptr.
const char* machineSubfolder(FolderKind kind) {
  switch (kind) {
    case FolderKind::kApplications:
    case FolderKind::kUtilities:
      return "/opt";
    case FolderKind::kApplicationSupport:
      return "/var/lib";
    case FolderKind::kPreferences:
      return "/etc";
    case FolderKind::kSharedUserData:
      return "/var/lib/shared";
    case FolderKind::kDocuments:
      break;
  }
  return nullptr;
}

}  // namespace

FolderRoots FolderRoots::current() {
  FolderRoots roots;
  roots.rootPrefix = setting("rootPrefix");
  roots.processUser = lookupUser(::geteuid());
  roots.consoleUser = zov::platform::consoleUser();
  // Without a console user, the effective user's account stands in.
  if (!roots.consoleUser) roots.consoleUser = roots.processUser;
  roots.executablePath = runningExecutablePath();
  return roots;
}

std::optional<std::string> machineFolderPath(FolderKind kind, const std::string& rootPrefix) {
  const char* subfolder = machineSubfolder(kind);
  const auto prefix = normalisedPrefix(rootPrefix);
  if (subfolder == nullptr || !prefix) return std::nullopt;
  return *prefix + subfolder;
}

const char* userSubfolder(FolderKind kind) {
  switch (kind) {
    case FolderKind::kApplicationSupport:
      return ".local/share";
    case FolderKind::kDocuments:
      return "Documents";
    default:
      break;
  }
  return nullptr;
}

std::string bundleOrExecutable(const std::string& executablePath) {
  constexpr std::string_view kBundleTail = "/Contents/MacOS";
  const size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos) return executablePath;
  const std::string_view folder = std::string_view(executablePath).substr(0, slash);
  // The size check keeps "/Contents/MacOS/ZOV" itself an executable. The tail's leading slash
  // makes "/opt/xContents/MacOS" fail the match.
  if (folder.size() > kBundleTail.size() && folder.ends_with(kBundleTail)) {
    return std::string(folder.substr(0, folder.size() - kBundleTail.size()));
  }
  return executablePath;
}

std::string runningExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // readlink adds no terminator and fills the whole buffer when the target may be cut, so only a
    // shorter result is complete. The buffer doubles from 256 up to 65536 bytes; past that, the
    // path is given up as empty.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= (1u << 16)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zov::platform
