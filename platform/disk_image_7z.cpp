/*
 * Extracts a disk image with an external 7-Zip tool and then makes the result safe to use.
 * extractDiskImage first checks the tool and opens the destination once as a descriptor. It then
 * runs the tool with standard input from /dev/null and each output stream captured up to 64 KiB.
 * On success it hands that descriptor to sanitise, which walks the tree with descriptor-relative
 * calls only. joinLines folds the tool's messages into one short line for the error text.
 */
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
#include "platform/unique_dir.h"
#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

// Walks the folder open at `dirFd` (`relative` below the root), never entering a link. Holds one
// descriptor per level (the listing is read whole and closed before descending). False, with
// `error`, when any part could not be checked or made safe: the caller then removes the whole tree.
bool sanitise(int rootFd, int dirFd, const std::string& relative, const std::string& root,
              std::vector<std::string>& removed, std::string& error) {
  // "." names the top folder in messages.
  const std::string here = relative.empty() ? std::string(".") : relative;
  auto fail = [&](const std::string& what, const std::string& name) {
    // errno still belongs to the failed call, because fail is invoked directly after it.
    error = "cannot check '" + name + "' of the disk image (" + what + "): " + std::strerror(errno);
    return false;
  };
  std::vector<std::string> names;
  if (!listFolder(dirFd, names)) return fail("list", here);
  for (const std::string& name : names) {
    const std::string shown = relative.empty() ? name : relative + "/" + name;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link judged as itself, never as its target.
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail("stat", shown);
    bool remove = false;
    if (S_ISLNK(info.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
      // A link that cannot be read whole cannot be shown to stay inside.
      remove = n <= 0 || static_cast<size_t>(n) >= target.size();
      if (!remove) {
        target.resize(static_cast<size_t>(n));
        remove = !linkTargetStaysBeneath(rootFd, relative, target, root);
      }
    } else if (S_ISDIR(info.st_mode)) {
      // Masking with 01777 keeps the permission and sticky bits and drops setuid and setgid: 06755
      // becomes 0755. For a folder, this happens before descending into it.
      if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 &&
          ::fchmodat(dirFd, name.c_str(), info.st_mode & 01777, 0) != 0) {
        return fail("chmod", shown);
      }
      // If the entry was swapped for a link after the fstatat, O_NOFOLLOW with O_DIRECTORY makes
      // the open fail instead of following it.
      UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return fail("open", shown);
      // An error from any depth ends the whole walk; `error` is already set by the level that
      // failed.
      if (!sanitise(rootFd, child.get(), shown, root, removed, error)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 &&
          ::fchmodat(dirFd, name.c_str(), info.st_mode & 01777, 0) != 0) {
        return fail("chmod", shown);
      }
    } else {
      // Devices, FIFOs, sockets and any other type are removed outright.
      remove = true;
    }
    if (remove) {
      // Flag 0 suits this call because only links and non-folder types reach it; folders are never
      // marked for removal.
      if (::unlinkat(dirFd, name.c_str(), 0) != 0) return fail("remove", shown);
      removed.push_back(shown);
    }
  }
  return true;
}

// The tool's messages on one line, for the log.
std::string joinLines(const std::string& output) {
  std::string joined;
  size_t start = 0;
  // Lines stop being added once 400 characters are reached, though the last line added may run
  // past that.
  while (start < output.size() && joined.size() < 400) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Trailing CR and spaces are trimmed first, so blank lines are skipped and CRLF output joins
    // cleanly.
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return joined;
}

}  // namespace

bool extractDiskImage(const std::string& tool, const std::string& image, const std::string& destination,
                      std::string& error, std::vector<std::string>& removed) {
  // A missing tool gets its own message here rather than a bare errno from the spawn.
  if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) {
    error = "the disk-image tool '" + tool + "' is missing or not executable";
    return false;
  }
  // Opened before the tool runs, so the later walk checks this very folder; O_NOFOLLOW refuses a
  // destination that is itself a link.
  UniqueFd rootFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!rootFd) {
    error = "cannot open the extraction folder: " + std::string(std::strerror(errno));
    return false;
  }

  ChildSpec spec;
  spec.path = tool;
  // "--" ends option parsing, so an image name starting with '-' is not read as a switch. "-o" and
  // the destination form one element.
  spec.argv = {tool, "x", "-y", "-bso0", "-bsp0", "-o" + destination, "--", image};
  spec.nullStdin = true;
  std::string output;
  std::string errors;
  int status = 0;
  int spawnError = 0;
  // False here means the child could not be started at all; a failing tool shows up in `status`
  // instead.
  if (!runAndCapture(spec, output, errors, status, spawnError, 64 * 1024)) {
    error = "cannot run '" + tool + "': " + std::strerror(spawnError);
    return false;
  }
  if (status != 0) {
    std::string reason = joinLines(errors);
    // When standard error says nothing, standard output is used for the reason.
    if (reason.empty()) reason = joinLines(output);
    error = "'" + tool + "' could not extract the image (exit status " + std::to_string(status) + ")";
    if (!reason.empty()) error += ": " + reason;
    return false;
  }
  // The root descriptor serves both as the root that link targets are judged against and as the
  // first folder to walk.
  return sanitise(rootFd.get(), rootFd.get(), "", destination, removed, error);
}

}  // namespace zov::platform
