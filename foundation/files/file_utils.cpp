/*
 * Provides file and folder helpers that work through open folder descriptors (openat, fstatat,
 * unlinkat, mkdirat) and never follow a link in the last path component. Removal and copying both
 * open the parent folder first and then work on names inside it. Removal recurses with
 * removeContents, and copying recurses with copyEntry, which carries a CopyRoot so that a folder
 * copied into itself is not copied again. Writes go to a randomly named temporary file beside the
 * target, which is synced and then renamed over the target. Every public function reports failure
 * as false, or as an errno inside the helpers, and some log one line through the optional logger.
 */
#include "foundation/files/file_utils.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/files/text_encoding.h"
#include "foundation/files/trusted_folder.h"
#include "foundation/folders/path_utils.h"
#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"
#include "platform/unique_dir.h"
#include "platform/unique_fd.h"

namespace qubo {
namespace {

using zov::platform::listFolder;
using zov::platform::UniqueFd;

constexpr const char* kComponent = "FileUtils";
// Text files larger than this are not read into memory.
constexpr off_t kMaxTextFileSize = 256 << 20;

// Opens a folder for reading, one component at a time, following a link on the way only where no
// other user could have planted it (see openTrustedFolder).
UniqueFd openFolder(const std::string& path) {
  // A null descriptor from openTrustedFolder is handed back as it is, so the caller sees the
  // failure with errno still set.
  UniqueFd trusted = openTrustedFolder(path);
  if (!trusted) return trusted;
  // Reopens the same folder through "." so the returned descriptor is opened O_RDONLY |
  // O_DIRECTORY, whatever flags the trusted descriptor was opened with.
  return UniqueFd(::openat(trusted.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes everything inside the open folder without following a link; 0 or the first errno.
int removeContents(int dirFd) {
  std::vector<std::string> names;
  // The errno from a failed listing is passed on; EIO stands in when errno was left at 0, so that
  // the result never looks like success.
  if (!listFolder(dirFd, names)) return errno != 0 ? errno : EIO;
  int firstError = 0;
  for (const std::string& name : names) {
    struct stat info {};
    // An entry that vanished since the listing (ENOENT) is no error. Any other failure is
    // remembered only if it is the first, and the walk goes on with the next name.
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && firstError == 0) firstError = errno;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW makes this open fail if the folder was swapped for a link after fstatat. The
      // code then drops through to unlink the name, which removes the link itself and not its
      // target.
      UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) {
        // Empties the subfolder first, because AT_REMOVEDIR only removes an empty folder. An error
        // below is kept, and the removal is still tried.
        const int rc = removeContents(child.get());
        if (rc != 0 && firstError == 0) firstError = rc;
        child.reset();
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && firstError == 0) {
          firstError = errno;
        }
        continue;
      }
      // Replaced by something else since fstatat: removed below as what it is now.
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT && firstError == 0) firstError = errno;
  }
  return firstError;
}

// A listing that fails counts as having entries. A folder that cannot be read is then refused or
// emptied through removeContents, never treated as empty.
bool hasEntries(int dirFd) {
  std::vector<std::string> names;
  return !listFolder(dirFd, names) || !names.empty();
}

// 0 on success, else errno.
int removeItem(const std::string& path, bool removeNonEmpty, bool& refusedNonEmpty) {
  std::string name;
  UniqueFd parent = openParentFolder(path, &name);
  if (!parent) return errno;
  struct stat info {};
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Anything that is not a folder, including a link to a folder, is unlinked by name, so the
  // target of a link is never touched.
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? 0 : errno;

  UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return errno;
  // Without removeNonEmpty, a folder with entries is left exactly as it was. With it, the contents
  // are removed first, and any error stops the attempt before the folder itself.
  if (hasEntries(folder.get())) {
    if (!removeNonEmpty) {
      refusedNonEmpty = true;
      return ENOTEMPTY;
    }
    const int rc = removeContents(folder.get());
    if (rc != 0) return rc;
  }
  folder.reset();
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Loops over short writes until every byte is written; an interrupted write is retried. A write
// that returns 0 is treated as failure, so the loop cannot spin forever.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Builds 12 characters, each a random byte taken modulo the 62 letters and digits of kAlphabet. If
// getrandom does not fill all 12 bytes, the first 8 bytes are overwritten with a value mixed from
// the process id and a stack address, so names still differ between processes.
std::string randomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t mix =
        static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&bytes);
    std::memcpy(bytes, &mix, sizeof mix);
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return suffix;
}

// Copies the bytes of one open file into another.
bool copyBytes(int from, int to) {
  for (;;) {
    // copy_file_range moves up to 1 << 30 bytes per call through the kernel, using and advancing
    // both file offsets. It returns 0 at end of file.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot do this copy, for example across file systems or with an
    // unsupported file type. The copy continues below with read and write from the current
    // offsets.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !writeAll(to, buffer, static_cast<size_t>(n))) return false;
  }
}

// The identity of the copy's top folder, so that copying a folder into itself stops there.
struct CopyRoot {
  dev_t device = 0;
  ino_t inode = 0;
  // known stays false until the first folder of the copy is made. That first folder, the top of
  // the copy, is the only one whose identity is recorded.
  bool known = false;
};

// Copies `srcName` (in the open folder `srcDir`) to `dstName` (in `dstDir`), which must not exist.
// Links are copied as links; modes keep their permission and sticky bits only.
bool copyEntry(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
               CopyRoot& root) {
  struct stat info {};
  if (::fstatat(srcDir, srcName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The mask 01777 keeps the permission bits and the sticky bit and drops setuid and setgid. For
  // example, a source mode of 04750 gives 0750.
  const mode_t mode = info.st_mode & 01777;

  if (S_ISLNK(info.st_mode)) {
    // The buffer is the recorded link length plus 256 spare bytes. A result that fills the whole
    // buffer means the link grew since fstatat, and the copy fails instead of storing a cut
    // target.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    return ::symlinkat(target.c_str(), dstDir, dstName.c_str()) == 0;
  }

  if (S_ISREG(info.st_mode)) {
    UniqueFd in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return false;
    // O_EXCL together with O_NOFOLLOW refuses any existing name, a link included. The file starts
    // at 0600 and gets the source mode only after its bytes are written.
    UniqueFd out(
        ::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return false;
    // Access and modification times are taken from the source's fstatat result and set through the
    // open descriptor after copying.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    const bool copied =
        copyBytes(in.get(), out.get()) && ::fchmod(out.get(), mode) == 0 && ::futimens(out.get(), times) == 0;
    // The result of close is checked as well, because a failed close can also mean lost data. On
    // any failure the half-written copy is unlinked.
    const bool closed = ::close(out.release()) == 0;
    if (!copied || !closed) {
      ::unlinkat(dstDir, dstName.c_str(), 0);
      return false;
    }
    return true;
  }

  if (S_ISDIR(info.st_mode)) {
    UniqueFd from(::openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return false;
    // The new folder starts at 0700 so that it stays writable while it is filled. Its real mode is
    // set last.
    if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) return false;
    UniqueFd to(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    bool ok = to && ::fstat(to.get(), &made) == 0;
    // The first folder made in this copy becomes the root. Any later source entry with the same
    // device and inode is that new folder, seen again while walking a source that contains it.
    if (ok && !root.known) root = {made.st_dev, made.st_ino, true};
    std::vector<std::string> names;
    ok = ok && listFolder(from.get(), names);
    for (size_t i = 0; ok && i < names.size(); ++i) {
      struct stat entry {};
      if (::fstatat(from.get(), names[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && root.known &&
          entry.st_dev == root.device && entry.st_ino == root.inode) {
        continue;  // the copy itself, when a folder is copied into itself
      }
      ok = copyEntry(from.get(), names[i], to.get(), names[i], root);
    }
    // The mode last, so that a read-only folder can still be filled.
    ok = ok && ::fchmod(to.get(), mode) == 0;
    if (!ok) {
      // errno is saved before the cleanup and restored after it, so the caller sees the error that
      // failed the copy and not one from the cleanup.
      const int saved = errno;
      if (to) removeContents(to.get());
      to.reset();
      ::unlinkat(dstDir, dstName.c_str(), AT_REMOVEDIR);
      errno = saved;
    }
    return ok;
  }

  // Anything other than a link, regular file or folder stops the copy. Inside a folder tree, this
  // failure also removes the partial copy of the tree.
  errno = ENOTSUP;  // devices, FIFOs and sockets are not copied
  return false;
}

}  // namespace

bool fileExists(const std::string& path) {
  bool isDirectory = false;
  return fileExists(path, isDirectory);
}

// stat follows links, so a link counts by what it points to and a dangling link reports false. An
// empty path is false without a call.
bool fileExists(const std::string& path, bool& isDirectory) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    isDirectory = false;
    return false;
  }
  isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool createDirectory(const std::string& path, bool setModeAndOwner) {
  // The one flag drives both the mode step and the owner step.
  return createDirectory(path, setModeAndOwner, setModeAndOwner);
}

bool createDirectory(const std::string& path, bool setMode, bool setOwner) {
  if (path.empty()) return false;
  bool isDirectory = false;
  // An existing path is success only if it is a folder and openTrustedFolder can open it. A folder
  // reached through a link it refuses therefore fails here.
  if (fileExists(path, isDirectory)) return isDirectory && openTrustedFolder(path);

  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  dirName(parent);
  if (parent != path && !createDirectory(parent, setMode, setOwner)) return false;

  // 0775 is cut by the umask. Under umask 022 the folder gets 0755 unless setMode applies 0775
  // afterwards.
  if (::mkdir(path.c_str(), 0775) != 0) {
    // Another process may have made it between the test above and here.
    return errno == EEXIST && fileExists(path, isDirectory) && isDirectory;
  }
  if (!setMode && !setOwner) return true;

  // The mode and owner are changed through a descriptor opened with O_NOFOLLOW. If it cannot be
  // opened, or the chmod fails, the new folder is removed again.
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || (setMode && ::fchmod(folder.get(), 0775) != 0)) {
    folder.reset();
    ::rmdir(path.c_str());
    return false;
  }
  struct stat parentInfo {};
  // The owner and group are copied only from a parent that lstat shows is not a link. The folder
  // is already made, so a failed fchown still counts as success.
  if (setOwner && ::lstat(parent.c_str(), &parentInfo) == 0 && !S_ISLNK(parentInfo.st_mode)) {
    // Best effort, as the folder itself is already made.
    (void)::fchown(folder.get(), parentInfo.st_uid, parentInfo.st_gid);
  }
  return true;
}

bool removePathWithError(const std::string& path, bool removeNonEmpty, Logger* logger) {
  if (path.empty()) return false;
  bool refusedNonEmpty = false;
  std::string trimmed = path;
  stripTrailingSlashes(trimmed);
  // "/" (and "///") would take the whole machine with it.
  const int rc = trimmed.empty() ? EBUSY : removeItem(path, removeNonEmpty, refusedNonEmpty);
  if (rc == 0) return true;
  // A refused non-empty folder is a quiet false. Every other failure, ENOENT included, logs one
  // WARN line with strerror of the errno.
  if (!refusedNonEmpty)
    utilsLog(logger, kLogWarn, kComponent, "removePath", "Failed to remove file. Error: %s",
             std::strerror(rc));
  return false;
}

bool removePath(const std::string& path, bool removeNonEmpty, Logger* logger) {
  return removePathWithError(path, removeNonEmpty, logger);
}

bool removePath(const std::string& path, bool removeNonEmpty, bool /*flag*/, Logger* logger) {
  return removePathWithError(path, removeNonEmpty, logger);
}

bool deleteFileIfPresent(const std::string& path) {
  // An empty path and a missing entry (ENOENT) both count as success. A folder with entries is
  // never removed, because removeNonEmpty is false here.
  if (path.empty()) return true;
  bool refusedNonEmpty = false;
  const int rc = removeItem(path, false, refusedNonEmpty);
  return rc == 0 || rc == ENOENT;
}

namespace {

// relative is the path of dirFd below the top folder, "" at the top. Matching uses relative + "/"
// + name, so a suffix test looks at the whole relative path, and each match is built on folder
// again.
void findIn(int dirFd, const std::string& folder, const std::string& relative, const std::string& suffix,
            std::vector<std::string>& paths, bool recursive) {
  std::vector<std::string> names;
  if (!listFolder(dirFd, names)) return;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool isDirectory = S_ISDIR(info.st_mode);
    // Without recursive, folders are neither matched nor entered. Links are never folders here,
    // because fstatat does not follow them.
    if (isDirectory && !recursive) continue;
    const std::string entry = relative.empty() ? name : relative + "/" + name;
    // The entry must be strictly longer than the suffix. With suffix ".xml", "a.xml" matches but
    // ".xml" does not, while "sub/.xml" matches because its relative path is longer.
    if (entry.size() > suffix.size() &&
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::string full = folder;
      appendPathComponent(full, entry);
      paths.push_back(full);
    }
    if (isDirectory) {
      // O_NOFOLLOW keeps the walk inside real folders. A folder that cannot be opened is skipped
      // without error.
      UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) findIn(child.get(), folder, entry, suffix, paths, recursive);
    }
  }
}

}  // namespace

bool findFilesWithExtension(const std::string& folder, const std::string& extension,
                            std::vector<std::string>& paths, bool recursive) {
  // A leading dot is added only when missing, so "xml" and ".xml" both give ".xml". An empty
  // extension gives ".", which matches names ending in a dot.
  const std::string suffix = (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
  UniqueFd root = openFolder(folder);
  // If the folder cannot be opened, nothing is appended and the result is still true.
  if (root) findIn(root.get(), folder, "", suffix, paths, recursive);
  return true;
}

namespace {

// `mode`: the new file's exact mode; none: 0666 as the umask cuts it.
bool writeFileWithMode(const std::string& path, const std::string& bytes, std::optional<mode_t> mode) {
  std::string name;
  const UniqueFd parent = openParentFolder(path, &name);
  // Read-only, not O_PATH, so that the rename can be synced below.
  const UniqueFd folder(parent ? ::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  if (!folder) return false;

  std::string temporary;
  UniqueFd out;
  // Up to 100 random names are tried. Only EEXIST leads to another try; any other open failure
  // ends the write at once.
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = ".zov-write-" + randomSuffix();
    out.reset(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode ? 0600 : 0666));
    if (!out && errno != EEXIST) return false;
  }
  if (!out) return false;
  const bool written = (!mode || ::fchmod(out.get(), *mode) == 0) &&
                       writeAll(out.get(), bytes.data(), bytes.size()) && ::fsync(out.get()) == 0;
  const bool closed = ::close(out.release()) == 0;
  // renameat replaces whatever is at the target name, a link included, without following it. A
  // target that is a folder makes the rename fail, and the temporary file is removed.
  if (!written || !closed || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return false;
  }
  ::fsync(folder.get());
  return true;
}

}  // namespace

bool writeFile(const std::string& path, const std::string& bytes) {
  return writeFileWithMode(path, bytes, std::nullopt);
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  return writeFileWithMode(path, bytes, mode);
}

bool readTextFile(const std::string& path, std::string& text) {
  if (!fileExists(path)) return false;
  // Non-blocking, so that a FIFO in place of the file is refused below instead of waited on.
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  // The size is checked on the open descriptor, so a file swapped in after fileExists is still
  // checked. Anything that is not a regular file, or is larger than 256 << 20 bytes (256 MiB), is
  // refused.
  if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxTextFileSize) {
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again while reading, because the file can grow after fstat.
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxTextFileSize)) return false;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // Valid UTF-8 is taken as it is, and anything else must convert from UTF-16. text is assigned
  // only on success and otherwise left as it was.
  if (isValidUtf8(bytes)) {
    text = std::move(bytes);
    return true;
  }
  std::string converted;
  if (!utf16ToUtf8(bytes, converted)) return false;
  text = std::move(converted);
  return true;
}

bool copyFile(const std::string& source, const std::string& destination, bool overwrite, Logger* logger) {
  bool sourceIsFolder = false;
  // Only a non-folder source clears the destination first. A non-empty folder at the destination
  // makes deleteFileIfPresent fail, and the copy stops with its own log line.
  if (overwrite && fileExists(source, sourceIsFolder) && !sourceIsFolder &&
      !deleteFileIfPresent(destination)) {
    utilsLog(logger, kLogError, kComponent, "copyFile", "Unable to delete destination file '%s'.",
             destination.c_str());
    return false;
  }
  std::string fromFolder, fromName, toFolder, toName;
  bool copied = false;
  if (splitEntryPath(source, &fromFolder, &fromName) && splitEntryPath(destination, &toFolder, &toName)) {
    // The result is not checked; a missing folder makes openTrustedFolder fail just below.
    createDirectory(toFolder);
    const UniqueFd from = openTrustedFolder(fromFolder);
    const UniqueFd to = openTrustedFolder(toFolder);
    // Each call starts with an unknown root, so the folder created by this copy is the one
    // recorded.
    CopyRoot root;
    copied = from && to && copyEntry(from.get(), fromName, to.get(), toName, root);
  }
  if (!copied) {
    utilsLog(logger, kLogError, kComponent, "copyFile",
             "Error Failed to copy src file '%s' to dst file '%s'.", source.c_str(), destination.c_str());
  }
  return copied;
}

}  // namespace qubo
