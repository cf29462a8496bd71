#pragma once

// Mount namespaces of tests (a private /tmp, a private system certificate store): mounts made there must
// never reach another namespace, so the namespace's mounts are made private first.
namespace zov::testing {

// True when this process runs in a chroot whose root is not a mount point and every mount it can see is
// private: a chroot set up in a private mount namespace (as the fresh-system runner does). There "/"
// cannot be made private, yet nothing mounted inside propagates out. Reads /proc/self/mountinfo; call it
// before fork().
bool inPrivateChroot();

// Makes the mounts of a fresh mount namespace (after unshare(CLONE_NEWNS)) private, so that nothing mounted
// there reaches another namespace; `privateChroot` is what inPrivateChroot() said. Only system calls: safe
// between fork() and exec(). False when the mounts could reach another namespace (then mount nothing).
bool makeMountsPrivate(bool privateChroot);

}  // namespace zov::testing
