/*
 * Walks a path one component at a time from "/" or the working folder. It keeps an O_PATH
 * descriptor for the folder reached and opens each next name relative to it, so no later step
 * resolves the path text again. openStep accepts a real folder. It follows a symbolic link only
 * when onlyWeCouldWrite approves the folder holding it, and it fails on anything else. With a
 * NewFolderOwner, missing components are made by mkdirat and given their mode and owner by
 * adoptNewFolder. The entry helpers split a path, open its folder this way, and leave the last
 * name to *at calls.
 */
#include "foundation/files/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qubo {

using zov::platform::UniqueFd;

namespace {

// A link inside this folder can only have been made by root or by us.
bool onlyWeCouldWrite(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return false;
  // The folder must belong to root or to the effective user, and carry no group or other write
  // bit.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd openStep(int folderFd, const std::string& name) {
  // O_PATH with O_NOFOLLOW opens a symbolic link itself rather than its target, so fstat below can
  // see S_ISLNK.
  UniqueFd entry(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return entry;
  struct stat st {};
  if (::fstat(entry.get(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return entry;
  if (S_ISLNK(st.st_mode)) {
    if (!onlyWeCouldWrite(folderFd)) {
      errno = ELOOP;
      return {};
    }
    // This second open lets the kernel follow the link, and O_DIRECTORY makes it fail unless the
    // target is a folder.
    return UniqueFd(::openat(folderFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  // A regular file or any other non-folder entry ends the walk.
  errno = ENOTDIR;
  return {};
}

// A folder just made by mkdirat: exact mode (the umask cut it) and, for root, the new owner.
UniqueFd adoptNewFolder(int parentFd, const std::string& name, const NewFolderOwner& owner) {
  // Opened O_RDONLY rather than O_PATH, because fchmod and fchown need a descriptor that is not
  // O_PATH.
  UniqueFd folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || !owner.exactModeAndOwner) return folder;
  if (::fchmod(folder.get(), owner.mode) != 0) return {};
  // The owner changes only when running as root and the target uid is not root. Otherwise the
  // folder stays with the user who made it.
  if (::geteuid() == 0 && owner.uid != 0 && ::fchown(folder.get(), owner.uid, owner.gid) != 0) return {};
  return folder;
}

}  // namespace

UniqueFd openTrustedFolder(const std::string& path, const NewFolderOwner* makeMissing) {
  if (path.empty()) {
    errno = ENOENT;
    return {};
  }
  // A relative path starts from the working folder.
  UniqueFd current(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t pos = 0;
  while (current && pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    pos = end + 1;
    // Empty names come from "//" or a trailing "/". ".." is not skipped and goes to openStep like
    // any other name.
    if (name.empty() || name == ".") continue;
    UniqueFd next = openStep(current.get(), name);
    // Creation happens only for ENOENT. A refused link (ELOOP) or a non-folder (ENOTDIR) is never
    // replaced.
    if (!next && errno == ENOENT && makeMissing != nullptr) {
      if (::mkdirat(current.get(), name.c_str(), makeMissing->mode) == 0) {
        next = adoptNewFolder(current.get(), name, *makeMissing);
      } else if (errno == EEXIST) {  // made by a parallel writer meanwhile
        next = openStep(current.get(), name);
      }
    }
    // A failed step moves an invalid descriptor in, which ends the loop and is returned.
    current = std::move(next);
  }
  return current;
}

bool makeUserFolder(const zov::platform::UserAccount& user, const std::string& relative, std::string* path) {
  if (path == nullptr || user.home.empty() || user.home.front() != '/') return false;
  // No makeMissing here, so the home is only opened and never made.
  if (!openTrustedFolder(user.home)) return false;
  std::string folder = user.home;
  if (folder.back() != '/') folder += '/';
  folder += relative;
  // exactModeAndOwner keeps its default of true, so mode 0700 is set exactly.
  const NewFolderOwner owner{user.uid, user.gid, 0700};
  if (!openTrustedFolder(folder, &owner)) return false;
  *path = folder;
  return true;
}

void splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->assign(1, '.');
    name->assign(path);
  } else {
    // "a/b" gives "a" and "b". A name with no slash gives "." and the name.
    folder->assign(path, 0, slash == 0 ? 1 : slash);  // a file in "/" keeps "/" as its folder
    name->assign(path, slash + 1, std::string::npos);
  }
}

bool splitEntryPath(const std::string& path, std::string* folder, std::string* name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent;
  std::string last;
  splitPath(trimmed, &parent, &last);
  if (last.empty() || last == "." || last == "..") return false;
  *folder = std::move(parent);
  *name = std::move(last);
  return true;
}

UniqueFd openParentFolder(const std::string& path, std::string* name) {
  std::string folder;
  std::string last;
  if (!splitEntryPath(path, &folder, &last)) {
    errno = EINVAL;
    return {};
  }
  UniqueFd parent = openTrustedFolder(folder);
  // name is written only when the folder opened.
  if (parent) *name = std::move(last);
  return parent;
}

UniqueFd openTrustedFile(const std::string& path, int flags, mode_t mode) {
  std::string name;
  const UniqueFd folder = openParentFolder(path, &name);
  if (!folder) return {};
  // O_NOFOLLOW makes the open fail if the last name is itself a link.
  return UniqueFd(::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace qubo
