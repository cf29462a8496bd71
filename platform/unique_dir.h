#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace zov::platform {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owns one open folder listing; closedir on destruction.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open at `dirFd` (an O_PATH descriptor will do), read through a descriptor
// of its own, so `dirFd` stays open and its position untouched. Null, errno set, on failure.
UniqueDir openListing(int dirFd);

// Appends the names in the folder open at `dirFd` (without "." and "..") to `names`, sorted. False,
// errno set, when it cannot be listed whole. Thread-safe.
bool listFolder(int dirFd, std::vector<std::string>& names);

}  // namespace zov::platform
