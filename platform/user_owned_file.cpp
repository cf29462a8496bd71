/*
 * Writes bytes to a path on a user's behalf. It creates a randomly named file with O_EXCL in the
 * target folder, fills and syncs it, hands it to the user and renames it over the target. The
 * folder is opened once without following a final link and checked, and every later step goes
 * through that same descriptor.
 */
#include "platform/user_owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/unique_fd.h"

namespace zov::platform {

namespace {

constexpr int kNameAttempts = 64;

// Formats the message with errno's text, so it must run before anything else changes errno.
bool fail(std::string& error, const std::string& what) {
  error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool writeFileOwnedByUser(const std::string& path, const std::string& bytes, const UserAccount& owner,
                          mode_t mode, std::string& error) {
  const size_t slash = path.rfind('/');
  // Rejects empty and relative paths and any path ending in a slash, so name is never empty.
  if (path.empty() || path.front() != '/' || slash == std::string::npos || slash + 1 == path.size()) {
    error = "not an absolute file path: " + path;
    return false;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") {
    error = "not a file name: " + name;
    return false;
  }
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd) return fail(error, "cannot open the folder " + folder);
  struct stat info {};
  if (::fstat(folderFd.get(), &info) != 0) return fail(error, "cannot inspect the folder " + folder);
  // /tmp is accepted only when it is root-owned and sticky; any other folder must belong to owner.
  const bool sharedTmp = folder == "/tmp" && info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
  if (!sharedTmp && info.st_uid != owner.uid) {
    error = "the folder " + folder + " is neither /tmp nor the user's own";
    return false;
  }

  std::random_device random;
  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
    // A clash (EEXIST) tries another random name, up to 64 times; any other open error stops at
    // once.
    temporary = "." + name + "." + std::to_string(random());
    file.reset(::openat(folderFd.get(), temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return fail(error, "cannot create a file in " + folder);
  }
  if (!file) return fail(error, "no free temporary name in " + folder);

  bool ok = true;
  for (size_t written = 0; ok && written < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried. A zero-byte write counts as a failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // Only root can give a file away, so the owner change is skipped when running as another user.
  if (ok && ::geteuid() == 0 && ::fchown(file.get(), owner.uid, owner.gid) != 0) ok = false;
  if (ok && ::fchmod(file.get(), mode) != 0) ok = false;
  if (ok && ::fsync(file.get()) != 0) ok = false;
  // Renaming within one folder descriptor replaces whatever sits at name, link or file, without
  // writing through it.
  if (ok && ::renameat(folderFd.get(), temporary.c_str(), folderFd.get(), name.c_str()) != 0) ok = false;
  if (!ok) {
    // The temporary file is removed on any failure, and errno from the first error is kept for the
    // message.
    const int saved = errno;
    ::unlinkat(folderFd.get(), temporary.c_str(), 0);
    errno = saved;
    return fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace zov::platform
