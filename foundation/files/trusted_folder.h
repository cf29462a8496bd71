#pragma once

#include <sys/types.h>

#include <string>

#include "platform/console_user.h"
#include "platform/unique_fd.h"

namespace qubo {

// Who gets the folders that openTrustedFolder makes.
struct NewFolderOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0700;
  // False: the folder keeps `mode` as the umask cut it and the owner that made it.
  bool exactModeAndOwner = true;
};

// The one link rule of the system's file layer (used by the foundation's file helpers, the download
// engine and the core): the folder walk below, then *at calls on the folder's descriptor.
//
// Opens a folder (an O_PATH descriptor) component by component without following a symbolic link
// that someone else could have planted: a link is followed only when the folder holding it belongs
// to root or to this process's user and is closed to group and others. So root never reaches a file
// through a link in a user's folder, while links that root made (/var/run, a symlinked /home) still
// work. With `makeMissing`, missing folders are created with its mode and, when this process runs as
// root, handed to its owner. An invalid descriptor (errno set) on failure.
zov::platform::UniqueFd openTrustedFolder(const std::string& path,
                                          const NewFolderOwner* makeMissing = nullptr);

// The folder `relative` below the home of `user`, made where missing for that user: mode 0700 and,
// when this process runs as root, owned by the user. The home itself must exist (it is never made),
// and on the way no link is followed that someone other than root or this process's user could have
// planted. The folder's path in `path`; false, `path` untouched, for a home that is not absolute or
// not there, or a folder that cannot be had.
bool makeUserFolder(const zov::platform::UserAccount& user, const std::string& relative, std::string* path);

// Splits `path` at its last '/': the folder ("/" for a file in the root, "." for a bare name) and the
// name.
void splitPath(const std::string& path, std::string* folder, std::string* name);

// The same for a path that must name an entry of a folder: trailing '/' are ignored first, and a last
// component that is empty, "." or ".." (also "/" itself) is false, `folder` and `name` untouched.
bool splitEntryPath(const std::string& path, std::string* folder, std::string* name);

// Opens (O_PATH) the folder that holds the entry `path` names, as openTrustedFolder does, and gives
// the entry's name in `name`, for the *at calls that then act on that entry without following a link
// in it. An invalid descriptor on failure (errno set; EINVAL when splitEntryPath refuses the path),
// `name` then untouched.
zov::platform::UniqueFd openParentFolder(const std::string& path, std::string* name);

// Opens the file `path` names with `flags` (and `mode` for O_CREAT), its folder reached as
// openParentFolder reaches it and the file itself never a link (O_NOFOLLOW and O_CLOEXEC are added).
// An invalid descriptor, errno set, on failure.
zov::platform::UniqueFd openTrustedFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace qubo
