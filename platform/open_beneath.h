#pragma once

#include <sys/types.h>

namespace zov::platform {

// openat2(dirFd, path, flags, mode) resolved strictly beneath `dirFd`: no "..", no absolute path
// and no symbolic link (nor /proc magic link) anywhere on the way, the last component included.
// Kernels without openat2 get the same rule by walking the path one component at a time with
// O_NOFOLLOW. Returns the new descriptor (close-on-exec), or -1 with errno set (EXDEV or ELOOP for
// a path that would leave `dirFd` or cross a link).
int openBeneath(int dirFd, const char* path, int flags, mode_t mode = 0);
// The component walk that stands in for openat2 where the kernel lacks it.
int openBeneathByWalk(int dirFd, const char* path, int flags, mode_t mode = 0);

}  // namespace zov::platform
