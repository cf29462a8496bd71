/*
 * Extracts a zip archive through minizip into a destination folder held as a descriptor, so every
 * file, folder and link is created beneath it. open installs a custom archive opener and computes
 * the default destination. extractAll walks the central directory and calls extractEntry for each
 * entry; extractEntry checks the name, writes folders and files at once, and queues symbolic links
 * in deferredLinks_. createDeferredLinks then makes the queued links and checks each one again now
 * that all of them exist. report fills the shared progress_ record for the callback, whose answer
 * can skip, cancel or fail entries, and close drops the archive together with any queued links.
 */
#include "foundation/zip/unzip_handler.h"

#include <fcntl.h>
#include <ioapi.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/files/trusted_folder.h"
#include "foundation/strings/string_utils.h"
#include "foundation/threads/utils_log.h"
#include "platform/open_beneath.h"
#include "platform/unique_fd.h"

namespace qubo {

using zov::platform::openBeneath;
using zov::platform::UniqueFd;

namespace {

constexpr const char* kComponent = "UnzipHandler";
// Levels passed to utilsLog; the tests find the number in the logger's output, as in "50 Cannot
// open archive".
constexpr int kDebug = 20;
constexpr int kError = 50;
// Names longer than this are refused before they are split, so no truncated name ever reaches a
// system call.
constexpr size_t kMaxNameLength = 1024;
// Cap on a link target in bytes: reading stops once the collected text passes it, and the entry is
// then refused.
constexpr size_t kMaxLinkTarget = 65535;
// Size of the read buffer for file data, so each kChunkWritten report carries at most 65536 bytes.
constexpr size_t kChunkSize = 65536;
// Values of the high byte of "version made by" for which getCurrentFileInfo reads the upper 16
// bits of the external attributes as a Unix mode; entries from any other host get mode 0.
constexpr uLong kHostUnix = 3;
constexpr uLong kHostMac = 19;
// Matched against the raw entry name, slash included, so a top folder such as "__MACOSXfoo/" is
// not taken for metadata.
constexpr const char* kMetadataFolder = "__MACOSX/";

// The archive is opened close-on-exec, so a process started meanwhile by another thread does not
// inherit it.
voidpf openArchiveFile(voidpf, const void* filename, int mode) {
  // Only read-only opens are served; a write mode or a null name makes minizip's open fail instead
  // of creating or truncating a file.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || filename == nullptr) {
    return nullptr;
  }
  return std::fopen(static_cast<const char*>(filename), "rbe");
}

std::string errnoText(int error) { return getErrorString(error); }

// Used only for paths shown in logs and progress, never for opening. "out" plus "a/b" and "out/"
// plus "a/b" both give "out/a/b"; an empty folder returns the relative part unchanged.
std::string joinPath(const std::string& folder, const std::string& relative) {
  if (folder.empty() || folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

// Splits an entry name into the components of a path beneath the destination. Empty and "."
// components are dropped; absolute names and ".." are refused.
bool splitBeneath(const std::string& name, std::vector<std::string>& parts, std::string& why) {
  parts.clear();
  if (!name.empty() && name.front() == '/') {
    why = "absolute name";
    return false;
  }
  size_t start = 0;
  // The loop runs while start <= size so that a trailing empty part is examined and dropped. Trace
  // of "a//./b": "a" is kept, "" and "." are dropped, "b" is kept, giving [a, b]. Any ".." part
  // refuses the whole name, even when it would stay beneath, as in "a/../b".
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      why = "name leaves the destination";
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A count larger than the number of parts is clamped, and a count of 0 gives "".
std::string joinParts(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

// Opens (creating as needed, mode 0775) the folder made of the first `count` parts, beneath the
// destination and without following any link.
UniqueFd openFolderBeneath(int destinationFd, const std::vector<std::string>& parts, size_t count,
                           int& error) {
  // Starts from a new O_PATH descriptor of the destination itself, so the caller's destinationFd
  // is never replaced or closed; with count 0 the destination is returned. Each step runs mkdirat,
  // where EEXIST counts as success, and then reopens the part through openBeneath, so a part that
  // is a file or a link is not used as a folder.
  UniqueFd folder(openBeneath(destinationFd, ".", O_PATH | O_DIRECTORY));
  for (size_t i = 0; folder && i < count; ++i) {
    if (::mkdirat(folder.get(), parts[i].c_str(), 0775) != 0 && errno != EEXIST) {
      error = errno;
      return UniqueFd();
    }
    folder.reset(openBeneath(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY));
  }
  // error takes errno only when an open failed; when the folder was opened it is left as the
  // caller set it.
  if (!folder) error = errno;
  return folder;
}

// Opens the destination folder (O_PATH), making it and its missing parents with mode 0775 (the umask
// applies). On the way, a link is followed only where no other user could have planted it; the folder
// itself is never a link, also when the path ends with "/". An invalid descriptor (errno set) on
// failure.
UniqueFd openDestinationFolder(const std::string& path) {
  // Trailing slashes are trimmed, keeping a lone "/", so "x/y/" and "x/y" name the same folder and
  // the last part is then opened with O_NOFOLLOW in both cases. An empty path fails with ENOENT.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  std::string parentPath;
  std::string name;
  splitPath(trimmed, &parentPath, &name);
  // Only the parent path goes through openTrustedFolder, which creates missing parents for the
  // effective user and group with 0775. The last part is handled below so that it is never
  // followed as a link.
  const NewFolderOwner owner{::geteuid(), ::getegid(), 0775, false};
  UniqueFd parent = openTrustedFolder(parentPath, &owner);
  if (!parent || name.empty()) return parent;
  // EEXIST lets an existing folder, or anything else by that name, through to the type check
  // below.
  if (::mkdirat(parent.get(), name.c_str(), 0775) != 0 && errno != EEXIST) return UniqueFd();
  // With O_PATH and O_NOFOLLOW, a link is opened as itself rather than as its target. fstat then
  // sees S_IFLNK and the call fails with ELOOP; a regular file fails with ENOTDIR.
  UniqueFd folder(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder && (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
    return UniqueFd();
  }
  return folder;
}

// The permission bits to give an entry: the override or the stored mode, never a set-id or sticky
// bit; entries stored without a Unix mode get the usual defaults.
mode_t permissionBits(uint32_t storedMode, int modeOverride, bool isDirectory) {
  // modeOverride -1 means none. Examples: override 06640 gives 0640; stored 0104755 gives 0755; a
  // stored value with only type bits, or 0, gives 0644 for a file and 0755 for a folder.
  uint32_t mode = modeOverride != -1 ? static_cast<uint32_t>(modeOverride) : storedMode;
  mode &= 0777;
  if (mode == 0) return isDirectory ? 0755 : 0644;
  return static_cast<mode_t>(mode);
}

}  // namespace

// Owns the minizip handle. unzClose runs whenever archive_ is reset, so close() and the destructor
// both release it.
struct UnzipHandler::Archive {
  unzFile file = nullptr;
  ~Archive() {
    if (file != nullptr) unzClose(file);
  }
};

UnzipHandler::UnzipHandler(const char* archivePath) {
  if (archivePath != nullptr) open(archivePath);
}

UnzipHandler::~UnzipHandler() { close(); }

bool UnzipHandler::open(const char* archivePath) {
  // Closing first means a failed open leaves neither the previous archive nor its queued links
  // behind.
  close();
  if (archivePath == nullptr) return false;
  zlib_filefunc64_def functions{};
  // Starts from minizip's stdio functions and replaces only the opener.
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = openArchiveFile;
  unzFile file = unzOpen2_64(archivePath, &functions);
  if (file == nullptr) return false;
  archive_ = std::make_unique<Archive>();
  archive_->file = file;
  // The default destination drops the extension of the archive's own name only.
  std::string path = archivePath;
  // Trace: "/x/pkg.zip" has slash 2 and dot 6, which is past slash+1, giving "/x/pkg". In
  // "/v1.2/archive" the dot (3) lies before the slash (5), so the path is kept whole. In
  // "/x/.hidden" the dot is at slash+1, so a leading dot alone is not cut.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  bool dotInName = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  defaultDestination_ = dotInName ? path.substr(0, dot) : path;
  return true;
}

void UnzipHandler::close() {
  archive_.reset();
  deferredLinks_.clear();
}

bool UnzipHandler::unzipTo(const char* archivePath, const char* destination, bool junkPaths,
                           int modeOverride) {
  close();
  if (!open(archivePath)) {
    utilsLog(logger_, kError, kComponent, "", "Cannot open archive '%s'",
             archivePath != nullptr ? archivePath : "");
    return false;
  }
  // A null destination falls back to defaultDestination_, which open has just set from this
  // archive's path.
  bool ok = extractAll(destination != nullptr ? std::string(destination) : defaultDestination_, junkPaths,
                       modeOverride);
  // Runs after failure too, so the handler holds no archive once unzipTo returns.
  close();
  return ok;
}

bool UnzipHandler::makeDirs(const std::string& path) {
  // Only whether the folder could be opened counts; the descriptor is closed at once.
  return static_cast<bool>(openDestinationFolder(path));
}

void UnzipHandler::setProgressCallback(ProgressCallback callback) { callback_ = std::move(callback); }

void UnzipHandler::setLogger(Logger* logger) { logger_ = logger; }

int UnzipHandler::report(int kind, uint64_t bytes, const std::string& entryName,
                         const std::string& outputPath, bool isDirectory) {
  // progress_ is reset on every report so that no field from an earlier call carries over.
  progress_ = Progress{};
  progress_.kind = kind;
  progress_.bytes = bytes;
  // These point into the caller's strings and are put back to "" after the callback, so progress_
  // never keeps a pointer past the call. Without a callback the answer is kContinue.
  progress_.entryName = entryName.c_str();
  progress_.outputPath = outputPath.c_str();
  progress_.isDirectory = isDirectory ? 1 : 0;
  int answer = callback_ ? callback_(&progress_) : kContinue;
  progress_.entryName = "";
  progress_.outputPath = "";
  return answer;
}

bool UnzipHandler::getCurrentFileInfo(EntryRecord& record) {
  if (!archive_) return false;
  unz_file_info64 info{};
  // The first call only learns the lengths; the second fills name and comment buffers of exactly
  // that size, and the extra field is skipped.
  if (unzGetCurrentFileInfo64(archive_->file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  std::string name(info.size_filename, '\0');
  std::string comment(info.size_file_comment, '\0');
  if (unzGetCurrentFileInfo64(archive_->file, &info, name.data(), name.size(), nullptr, 0, comment.data(),
                              comment.size()) != UNZ_OK) {
    return false;
  }
  // Backslashes become slashes before any check, so "..\evil" is refused exactly like "../evil".
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  record = EntryRecord{};
  record.name = std::move(name);
  record.comment = std::move(comment);
  record.version = static_cast<uint32_t>(info.version);
  record.versionNeeded = static_cast<uint32_t>(info.version_needed);
  record.flags = static_cast<uint32_t>(info.flag);
  record.compressionMethod = static_cast<uint32_t>(info.compression_method);
  record.dosDate = static_cast<uint32_t>(info.dosDate);
  record.crc = static_cast<uint32_t>(info.crc);
  record.compressedSize = info.compressed_size;
  record.uncompressedSize = info.uncompressed_size;
  record.internalAttributes = static_cast<uint32_t>(info.internal_fa);
  uLong host = (info.version >> 8) & 0xff;
  // The mode is the upper half of the external attributes; for example, a stored 0104755 is a
  // setuid regular file with 0755, and permissionBits later masks it to 0755.
  record.unixMode =
      (host == kHostUnix || host == kHostMac) ? static_cast<uint32_t>(info.external_fa >> 16) : 0;
  // Folder status comes only from the trailing slash, never from the mode bits.
  record.isDirectory = !record.name.empty() && record.name.back() == '/';
  return true;
}

bool UnzipHandler::extractCurrentFile(const std::string& destination, bool junkPaths, int modeOverride) {
  if (!archive_) return false;
  // The destination is opened again for this single entry, with the same rules as for extractAll.
  UniqueFd destinationFd = openDestinationFolder(destination);
  if (!destinationFd) {
    utilsLog(logger_, kError, kComponent, "", "Failed to create destinationFolder '%s'.  %s",
             destination.c_str(), errnoText(errno).c_str());
    return false;
  }
  return extractEntry(destinationFd.get(), destination, junkPaths, modeOverride);
}

bool UnzipHandler::extractAll(const std::string& destination, bool junkPaths, int modeOverride) {
  if (!archive_) return false;
  // Opened once; every entry and every deferred link is resolved beneath this descriptor.
  UniqueFd destinationFd = openDestinationFolder(destination);
  if (!destinationFd) {
    utilsLog(logger_, kError, kComponent, "", "Folder creation failed: %s. %s", destination.c_str(),
             errnoText(errno).c_str());
    return false;
  }
  unz_global_info64 global{};
  // An archive that reports no entries counts as a failure.
  if (unzGetGlobalInfo64(archive_->file, &global) != UNZ_OK || global.number_entry == 0) {
    utilsLog(logger_, kError, kComponent, "", "Failed to get file count.");
    return false;
  }
  if (unzGoToFirstFile(archive_->file) != UNZ_OK) {
    utilsLog(logger_, kError, kComponent, "", "Failed to go to First File.");
    return false;
  }
  // Links queued by any earlier run are dropped, so only this archive's links are created.
  deferredLinks_.clear();
  for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
    if (!extractEntry(destinationFd.get(), destination, junkPaths, modeOverride)) {
      deferredLinks_.clear();
      return false;
    }
    // The last entry is not followed by unzGoToNextFile, which would report the end of the list as
    // an error.
    if (index + 1 == global.number_entry) break;
    int next = unzGoToNextFile(archive_->file);
    if (next != UNZ_OK) {
      // The central directory holds fewer entries than it announced: the archive is damaged.
      utilsLog(logger_, kError, kComponent, "", "Failed to go to entry %llu of %llu (error %d).",
               static_cast<unsigned long long>(index + 2),
               static_cast<unsigned long long>(global.number_entry), next);
      deferredLinks_.clear();
      return false;
    }
  }
  // Links are made only after every other entry, so no file entry of the same archive is ever
  // written through a link it brought.
  bool ok = createDeferredLinks(destinationFd.get(), destination);
  deferredLinks_.clear();
  return ok;
}

bool UnzipHandler::createDeferredLinks(int destinationFd, const std::string& destination) {
  // Records the links actually made, by pointer into deferredLinks_, which stays unchanged until
  // the second loop ends.
  std::vector<std::pair<std::string, const FileInfo*>> created;
  bool ok = true;
  // deferredLinks_ is a std::map, so links are made in order of relative path ("b" before "z"),
  // whatever their order in the archive.
  for (const auto& [relative, link] : deferredLinks_) {
    std::vector<std::string> parts;
    std::string why;
    splitBeneath(relative, parts, why);
    int error = 0;
    UniqueFd folder = openFolderBeneath(destinationFd, parts, parts.size() - 1, error);
    const std::string outputPath = joinPath(destination, relative);
    const char* leaf = parts.back().c_str();
    // symlinkat never follows an existing name, so anything already there gives EEXIST.
    bool made = folder && ::symlinkat(link.target.c_str(), folder.get(), leaf) == 0;
    if (folder && !made && errno == EEXIST) {
      // A link left by an earlier extraction is replaced; anything else in the way is an error.
      struct stat existing {};
      if (::fstatat(folder.get(), leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode) &&
          ::unlinkat(folder.get(), leaf, 0) == 0) {
        made = ::symlinkat(link.target.c_str(), folder.get(), leaf) == 0;
      } else {
        // errno is set again because fstatat or unlinkat may have changed it, and the message
        // below should show EEXIST.
        errno = EEXIST;
      }
    }
    if (!made) {
      utilsLog(logger_, kError, kComponent, "", "Failed to create link '%s' -> '%s': %s", outputPath.c_str(),
               link.target.c_str(), errnoText(folder ? errno : error).c_str());
      ok = false;
      // The first failure stops creating links; those already made stay and are still checked
      // below.
      break;
    }
    created.emplace_back(relative, &link);
    // kCancel stops creating further links, but the links made so far are still checked below.
    if (report(kEntryDone, 0, link.entryName, outputPath, false) == kCancel) break;
  }
  // Each target was harmless as text, but together links can climb out ("up" -> "a/.." with
  // "a" -> "."): now that all of them exist, each is followed once more, beneath the destination.
  for (const auto& [relative, link] : created) {
    // Each target is checked from the folder that holds the link: "a/b/l" gives "a/b", and "l"
    // gives "", meaning the destination itself.
    const size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    if (zov::platform::linkTargetStaysBeneath(destinationFd, folder, link->target)) continue;
    utilsLog(logger_, kError, kComponent, "", "Refused link '%s' -> '%s': target outside the destination",
             link->entryName.c_str(), link->target.c_str());
    std::vector<std::string> parts;
    std::string why;
    splitBeneath(relative, parts, why);
    int error = 0;
    UniqueFd parent = openFolderBeneath(destinationFd, parts, parts.size() - 1, error);
    // A refused link is removed and the result becomes false; the other links stay.
    if (parent) ::unlinkat(parent.get(), parts.back().c_str(), 0);
    ok = false;
  }
  return ok;
}

bool UnzipHandler::extractEntry(int destinationFd, const std::string& destination, bool junkPaths,
                                int modeOverride) {
  EntryRecord entry;
  if (!getCurrentFileInfo(entry)) {
    utilsLog(logger_, kError, kComponent, "", "Failed to read the entry information.");
    return false;
  }
  // Refuse names that would be cut short or that lead outside the destination.
  std::vector<std::string> parts;
  std::string why;
  // Order of checks: length, then NUL, then splitting. A NUL would cut short the C string handed
  // to the system calls.
  if (entry.name.size() > kMaxNameLength) {
    why = "name longer than 1024 bytes";
  } else if (entry.name.find('\0') != std::string::npos) {
    why = "name holds a NUL byte";
  } else {
    splitBeneath(entry.name, parts, why);
  }
  if (!why.empty()) {
    utilsLog(logger_, kError, kComponent, "", "Refused entry '%s': %s", entry.name.c_str(), why.c_str());
    return false;
  }
  // Taken before the metadata trim, so with junkPaths "__MACOSX/a/._b.txt" is shown as "._b.txt".
  const std::string leafName = parts.empty() ? std::string() : parts.back();
  // Metadata of another system, "__MACOSX/<folder>/._<name>", belongs to <folder>/<name>.
  const bool isMetadata = !entry.isDirectory && parts.size() >= 2 &&
                          entry.name.rfind(kMetadataFolder, 0) == 0 && parts.back().size() >= 3 &&
                          parts.back().rfind("._", 0) == 0;
  if (isMetadata) {
    parts.erase(parts.begin());
    parts.back().erase(0, 2);
  }
  // Keeps only the last part: "c/d/e.txt" becomes "e.txt".
  if (junkPaths && !parts.empty()) parts.erase(parts.begin(), parts.end() - 1);
  const std::string relative = joinParts(parts, parts.size());
  const std::string outputPath = joinPath(destination, relative);
  const std::string shownName = junkPaths ? leafName : entry.name;
  // unixMode is 0 for entries from hosts other than Unix and Mac, so such entries are never
  // treated as links.
  const bool isLink = (entry.unixMode & S_IFMT) == S_IFLNK;

  if (parts.empty()) {
    // "./" and the like name the destination itself.
    if (entry.isDirectory) return report(kEntryDone, 0, shownName, destination, true) != kCancel;
    utilsLog(logger_, kError, kComponent, "", "Refused entry '%s': empty name", entry.name.c_str());
    return false;
  }
  // Bit 0 of the general purpose flags marks an encrypted entry.
  if ((entry.flags & 1) != 0) {
    utilsLog(logger_, kError, kComponent, "", "Refused entry '%s': encrypted entries are not supported",
             entry.name.c_str());
    return false;
  }

  if (isLink) {
    if (unzOpenCurrentFilePassword(archive_->file, nullptr) != UNZ_OK) {
      utilsLog(logger_, kError, kComponent, "", "Failed to unzOpenCurrentFilePassword: %s",
               entry.name.c_str());
      return false;
    }
    std::string target;
    char buffer[4096];
    int got = 0;
    // Stops reading once the target passes the cap; the remaining bytes are not read, and the
    // check below refuses the entry.
    while ((got = unzReadCurrentFile(archive_->file, buffer, sizeof buffer)) > 0 &&
           target.size() <= kMaxLinkTarget) {
      target.append(buffer, static_cast<size_t>(got));
    }
    // Closing reports minizip's CRC result, so a link with damaged text fails here.
    int closed = unzCloseCurrentFile(archive_->file);
    if (got < 0 || closed != UNZ_OK || target.size() > kMaxLinkTarget) {
      utilsLog(logger_, kError, kComponent, "", "Failed to read link '%s' (error %d)", entry.name.c_str(),
               got < 0 ? got : closed);
      return false;
    }
    // The text is checked now, from the link's folder; the second check in createDeferredLinks
    // covers links that escape only in combination.
    if (!zov::platform::linkTargetStaysBeneath(destinationFd, joinParts(parts, parts.size() - 1), target)) {
      utilsLog(logger_, kError, kComponent, "", "Refused link '%s' -> '%s': target outside the destination",
               entry.name.c_str(), target.c_str());
      return false;
    }
    // Keyed by the path after the metadata and junkPaths handling; emplace keeps the first link
    // when two entries share a path.
    deferredLinks_.emplace(relative, FileInfo{target, shownName, entry.unixMode});
    // Returns before any progress report, so links get no kEntryStarting and report kEntryDone
    // only once they are created.
    return true;
  }

  if (isMetadata) {
    // Extended attributes and resource forks of another system: make sure their file exists, keep
    // nothing else of them.
    int error = 0;
    UniqueFd folder = openFolderBeneath(destinationFd, parts, parts.size() - 1, error);
    struct stat existing {};
    // AT_SYMLINK_NOFOLLOW: anything at the name, a link included, counts as present and is left
    // alone; otherwise an empty file is made with O_EXCL.
    bool present =
        folder && ::fstatat(folder.get(), parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (folder && !present) {
      UniqueFd created(openBeneath(folder.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
      present = static_cast<bool>(created);
    }
    if (!present) {
      utilsLog(logger_, kError, kComponent, "", "Failed to unpack at '%s' ", outputPath.c_str());
      return false;
    }
    utilsLog(logger_, kDebug, kComponent, "", "Metadata entry '%s' ignored", entry.name.c_str());
    // The callback's answer is ignored here.
    report(kEntryDone, 0, shownName, outputPath, false);
    return true;
  }

  int error = 0;
  if (entry.isDirectory) {
    // With junkPaths a folder entry creates nothing, and its report names the destination.
    if (junkPaths) return report(kEntryDone, 0, shownName, destination, true) != kCancel;
    UniqueFd parent = openFolderBeneath(destinationFd, parts, parts.size() - 1, error);
    // EEXIST reuses an existing folder; the reopen through openBeneath with O_DIRECTORY fails when
    // the name is a file or a link.
    bool made = parent && (::mkdirat(parent.get(), parts.back().c_str(), 0775) == 0 || errno == EEXIST);
    // O_RDONLY rather than O_PATH, because fchmod refuses an O_PATH descriptor on Linux.
    UniqueFd folder(made ? openBeneath(parent.get(), parts.back().c_str(), O_RDONLY | O_DIRECTORY) : -1);
    if (!folder) {
      utilsLog(logger_, kError, kComponent, "", "Failed to CreateFilePath: %s. %s", outputPath.c_str(),
               errnoText(parent ? errno : error).c_str());
      return false;
    }
    uint32_t stored = modeOverride != -1 ? static_cast<uint32_t>(modeOverride) : entry.unixMode;
    // The mode changes only when the stored or override bits are nonzero, so a folder without a
    // Unix mode keeps 0775 less the umask. fchmod ignores the umask, so "dir:t/:1777" ends as
    // exactly 0777.
    if ((stored & 0777) != 0 && ::fchmod(folder.get(), permissionBits(stored, -1, true)) != 0) {
      utilsLog(logger_, kError, kComponent, "", "Failed to set the mode of '%s': %s", outputPath.c_str(),
               errnoText(errno).c_str());
      return false;
    }
    return report(kEntryDone, 0, shownName, outputPath, true) != kCancel;
  }

  // Parent folders are made here, so a file listed before its folder still lands in place.
  UniqueFd parent = openFolderBeneath(destinationFd, parts, parts.size() - 1, error);
  if (!parent) {
    utilsLog(logger_, kError, kComponent, "", "Failed to CreateFilePath: %s. %s", outputPath.c_str(),
             errnoText(error).c_str());
    return false;
  }
  // Sent only once the parent exists and before anything in the way is removed, so kSkip leaves an
  // existing file untouched.
  int answer = report(kEntryStarting, 0, shownName, outputPath, false);
  if (answer == kCancel) {
    utilsLog(logger_, kDebug, kComponent, "", "Extraction cancelled at '%s'", entry.name.c_str());
    return false;
  }
  if (answer == kSkip) return true;

  // Whatever is in the way (an older file, a link, a hard link to a file elsewhere) is unlinked, never
  // written through; the new file is created fresh.
  const char* leaf = parts.back().c_str();
  // ENOENT only means nothing was there. A folder at this name makes unlinkat fail, and the entry
  // fails with it.
  if (::unlinkat(parent.get(), leaf, 0) != 0 && errno != ENOENT) {
    utilsLog(logger_, kError, kComponent, "", "Cannot open file '%s' for writing: %s", outputPath.c_str(),
             errnoText(errno).c_str());
    return false;
  }
  // Created with 0600 and O_EXCL; the final mode is set only after all data and the CRC check have
  // passed.
  UniqueFd file(openBeneath(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!file) {
    utilsLog(logger_, kError, kComponent, "", "Cannot open file '%s' for writing: %s", outputPath.c_str(),
             errnoText(errno).c_str());
    return false;
  }
  if (unzOpenCurrentFilePassword(archive_->file, nullptr) != UNZ_OK) {
    utilsLog(logger_, kError, kComponent, "", "Failed to unzOpenCurrentFilePassword: %s", entry.name.c_str());
    // The descriptor is closed before its name is removed.
    file.reset();
    ::unlinkat(parent.get(), leaf, 0);
    return false;
  }
  std::string failure;
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    int got = unzReadCurrentFile(archive_->file, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got == 0) break;
    if (got < 0) {
      failure = "corrupt data (error " + std::to_string(got) + ")";
      break;
    }
    size_t written = 0;
    // Short writes continue from where they stopped and EINTR is retried; a zero or failed write
    // ends the loop.
    while (written < static_cast<size_t>(got)) {
      ssize_t n = ::write(file.get(), buffer.data() + written, static_cast<size_t>(got) - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    if (written < static_cast<size_t>(got)) {
      failure = errnoText(errno);
      break;
    }
    // Any answer but kContinue, kSkip included, fails this entry and removes its file.
    if (report(kChunkWritten, static_cast<uint64_t>(got), shownName, outputPath, false) != kContinue) {
      failure = "stopped by the progress callback";
      break;
    }
  }
  // minizip reports a CRC mismatch when the entry is closed after all data was read. The checks
  // below record only the first cause of failure.
  int closed = unzCloseCurrentFile(archive_->file);
  if (failure.empty() && closed == UNZ_CRCERROR) failure = "CRC mismatch";
  if (failure.empty() && closed != UNZ_OK) failure = "error " + std::to_string(closed) + " closing the entry";
  // The mode is set through the open descriptor, so it is the file just created that changes,
  // never whatever the name now points at.
  if (failure.empty() && ::fchmod(file.get(), permissionBits(entry.unixMode, modeOverride, false)) != 0) {
    failure = errnoText(errno);
  }
  // release hands the descriptor to ::close so a close error, such as a delayed write failure, can
  // fail the entry.
  if (::close(file.release()) != 0 && failure.empty()) failure = errnoText(errno);
  if (!failure.empty()) {
    // A file whose data did not arrive whole is not left looking like a good one.
    ::unlinkat(parent.get(), leaf, 0);
    utilsLog(logger_, kError, kComponent, "", "Failed to extractfile at '%s' : %s", outputPath.c_str(),
             failure.c_str());
    return false;
  }
  // The answer is ignored once the file is complete.
  report(kEntryDone, 0, shownName, outputPath, false);
  return true;
}

}  // namespace qubo
