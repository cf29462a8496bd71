#pragma once

#include <sys/types.h>

#include <string>

namespace zov::platform {

// openat2(dirFd, path, flags, mode) resolved strictly beneath `dirFd`: no "..", no absolute path
// and no symbolic link (nor /proc magic link) anywhere on the way, the last component included.
// Kernels without openat2 get the same rule by walking the path one component at a time with
// O_NOFOLLOW. Returns the new descriptor (close-on-exec), or -1 with errno set (EXDEV or ELOOP for
// a path that would leave `dirFd` or cross a link).
int openBeneath(int dirFd, const char* path, int flags, mode_t mode = 0);
// The component walk that stands in for openat2 where the kernel lacks it.
int openBeneathByWalk(int dirFd, const char* path, int flags, mode_t mode = 0);

// Whether a symbolic link in the folder `linkFolder` (relative to `rootFd`, "" for the root itself,
// a real folder reached without links) whose target is `target` leads to a place beneath `rootFd`,
// followed as the kernel would follow it through the links already in the tree: "a/.." climbs out
// when "a" is a link to ".". An absolute target (also one met on the way) counts only when it names
// a place below `rootPath`, the root's own path, and is then walked from the root; with an empty
// `rootPath` every absolute target leads out. Where the tree ends (a name that does not exist yet),
// the rest of the path is judged as text; a loop of links leads nowhere and counts as beneath.
// Thread-safe; reads the tree, changes nothing.
bool linkTargetStaysBeneath(int rootFd, const std::string& linkFolder, const std::string& target,
                            const std::string& rootPath = "");

}  // namespace zov::platform
