#pragma once

#include <sys/types.h>

#include <string>

#include "platform/console_user.h"

namespace zov::platform {

// Writes a file for another user from a root process without giving that user a way to make root
// write elsewhere: only into "/tmp" itself or into a folder that `owner` owns, reached without a link
// in its last component; the bytes go to a fresh file made in that folder (O_EXCL, no links
// followed), which is handed to `owner` with `mode` and then renamed over `path`. A link or file at
// `path` is replaced, never written through. False, with a reason in `error` and nothing left
// behind, on any failure. Stateless; any thread.
bool writeFileOwnedByUser(const std::string& path, const std::string& bytes, const UserAccount& owner,
                          mode_t mode, std::string& error);

}  // namespace zov::platform
