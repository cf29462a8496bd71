#include "platform/special_folders_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

// How a folder that is missing on the way is made.
struct CreationRule {
  mode_t mode;                       // exact, whatever the umask
  std::optional<UserAccount> owner;  // handed to this user after creation
  bool followLinks;
};

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Walks `relative` below the open folder `base`, making each missing folder by `rule`. A component
// that is "..", or a link when links are not followed, ends the walk with failure.
bool ensureFoldersBelow(UniqueFd base, std::string_view relative, const CreationRule& rule) {
  const int openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rule.followLinks ? 0 : O_NOFOLLOW);
  UniqueFd current = std::move(base);
  for (const std::string& name : components(relative)) {
    if (name == "..") return false;
    UniqueFd next(::openat(current.get(), name.c_str(), openFlags));
    if (!next && errno == ENOENT) {
      const bool created = ::mkdirat(current.get(), name.c_str(), 0700) == 0;
      if (!created && errno != EEXIST) return false;
      next.reset(::openat(current.get(), name.c_str(), openFlags));
      if (!next) return false;
      // Only a folder this call made gets the rule's owner and mode; one that another process made
      // in the meantime is left as it is.
      if (created) {
        if (rule.owner && ::geteuid() == 0 && ::fchown(next.get(), rule.owner->uid, rule.owner->gid) != 0) {
          return false;
        }
        if (::fchmod(next.get(), rule.mode) != 0) return false;
      }
    }
    if (!next) return false;
    current = std::move(next);
  }
  return true;
}

std::optional<std::string> normalisedPrefix(const std::string& rootPrefix) {
  if (rootPrefix.empty()) return std::string();
  if (rootPrefix.front() != '/') return std::nullopt;
  const size_t last = rootPrefix.find_last_not_of('/');
  return last == std::string::npos ? std::string() : rootPrefix.substr(0, last + 1);
}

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

}  // namespace

FolderRoots FolderRoots::current() {
  FolderRoots roots;
  roots.rootPrefix = setting("rootPrefix");
  roots.processUser = lookupUser(::geteuid());
  roots.consoleUser = zov::platform::consoleUser();
  if (!roots.consoleUser) roots.consoleUser = roots.processUser;
  roots.executablePath = runningExecutablePath();
  return roots;
}

std::optional<std::string> machineFolder(FolderKind kind, const std::string& rootPrefix) {
  const char* subfolder = machineSubfolder(kind);
  const auto prefix = normalisedPrefix(rootPrefix);
  if (subfolder == nullptr || !prefix) return std::nullopt;
  const std::string path = *prefix + subfolder;
  // The machine's own folders may be links (a relocated /var, say); they are followed.
  UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root || !ensureFoldersBelow(std::move(root), path, CreationRule{0755, std::nullopt, true})) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> userFolder(FolderKind kind, const UserAccount& user) {
  const char* subfolder = userSubfolder(kind);
  if (subfolder == nullptr || user.home.empty() || user.home.front() != '/') return std::nullopt;
  // The home itself comes from the password database and may be a link; below it the user decides
  // what lies there, so root follows no link.
  UniqueFd home(::open(user.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home) return std::nullopt;
  const bool asRoot = ::geteuid() == 0;
  if (!ensureFoldersBelow(std::move(home), subfolder, CreationRule{0700, user, !asRoot})) return std::nullopt;
  std::string path = user.home;
  if (path.back() != '/') path += '/';
  return path + subfolder;
}

std::string bundleOrExecutable(const std::string& executablePath) {
  constexpr std::string_view kBundleTail = "/Contents/MacOS";
  const size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos) return executablePath;
  const std::string_view folder = std::string_view(executablePath).substr(0, slash);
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
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= (1u << 16)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zov::platform
