#include "platform/disk_image_7z.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/child_process.h"
#include "platform/open_beneath.h"
#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Walks the folder open at `dirFd` (`relative` below the root), never entering a link.
void sanitise(int rootFd, int dirFd, const std::string& relative, const std::string& root,
              std::vector<std::string>& removed) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return;
  UniqueDir dir(::fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  for (const std::string& name : names) {
    const std::string shown = relative.empty() ? name : relative + "/" + name;
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (!linkTargetStaysBeneath(rootFd, relative, target, root)) {
        ::unlinkat(dirFd, name.c_str(), 0);
        removed.push_back(shown);
      }
    } else if (S_ISDIR(info.st_mode)) {
      if (info.st_mode & (S_ISUID | S_ISGID)) ::fchmodat(dirFd, name.c_str(), info.st_mode & 01777, 0);
      UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) sanitise(rootFd, child.get(), shown, root, removed);
    } else if (S_ISREG(info.st_mode)) {
      if (info.st_mode & (S_ISUID | S_ISGID)) ::fchmodat(dirFd, name.c_str(), info.st_mode & 01777, 0);
    } else {
      ::unlinkat(dirFd, name.c_str(), 0);
      removed.push_back(shown);
    }
  }
}

// The tool's messages on one line, for the log.
std::string joinLines(const std::string& output) {
  std::string joined;
  size_t start = 0;
  while (start < output.size() && joined.size() < 400) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return joined;
}

}  // namespace

bool extractDiskImage(const std::string& tool, const std::string& image, const std::string& destination,
                      std::string& error, std::vector<std::string>& removed) {
  if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) {
    error = "the disk-image tool '" + tool + "' is missing or not executable";
    return false;
  }
  UniqueFd rootFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!rootFd) {
    error = "cannot open the extraction folder: " + std::string(std::strerror(errno));
    return false;
  }

  ChildSpec spec;
  spec.path = tool;
  spec.argv = {tool, "x", "-y", "-bso0", "-bsp0", "-o" + destination, "--", image};
  spec.nullStdin = true;
  std::string output;
  std::string errors;
  int status = 0;
  int spawnError = 0;
  if (!runAndCapture(spec, output, errors, status, spawnError, 64 * 1024)) {
    error = "cannot run '" + tool + "': " + std::strerror(spawnError);
    return false;
  }
  if (status != 0) {
    std::string reason = joinLines(errors);
    if (reason.empty()) reason = joinLines(output);
    error = "'" + tool + "' could not extract the image (exit status " + std::to_string(status) + ")";
    if (!reason.empty()) error += ": " + reason;
    return false;
  }
  sanitise(rootFd.get(), rootFd.get(), "", destination, removed);
  return true;
}

}  // namespace zov::platform
