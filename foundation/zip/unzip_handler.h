#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qubo {

class Logger;

// Extracts a zip archive (minizip) into a folder, keeping Unix permission bits and symbolic links.
//
// Safety: the destination folder is reached as makeDirs reaches it (never itself a link, no planted
// link on its way) and every entry is created beneath it only (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, so no link already in the destination is followed). Names that are absolute,
// contain "..", a NUL or more than 1024 bytes are refused, as are links whose target is absolute or
// leaves the destination, and encrypted entries. Modes are masked to 0777 (no setuid, setgid or
// sticky bit); an entry without a Unix mode gets 0644 (files) or 0755 (folders). Links are created
// after all other entries. "__MACOSX/.../._name" metadata entries are not written: their file is
// created empty when missing and the metadata is ignored.
//
// Failure: the first failing entry ends the extraction with false and an ERROR message through the
// logger; a file whose data failed (bad CRC, short write, failed close) is removed, entries already
// extracted stay. Nothing throws. One thread at a time per handler.
class UnzipHandler {
 public:
  // Passed to the progress callback; the strings are valid only during the call.
  struct Progress {
    int kind = 0;        // kEntryStarting, kChunkWritten or kEntryDone
    uint64_t bytes = 0;  // size of the chunk just written (kChunkWritten), else 0
    int reserved = 0;
    const char* entryName = "";  // name inside the archive (last component when paths are junked)
    const char* outputPath = "";
    int isDirectory = 0;
  };
  static constexpr int kEntryStarting = 1;
  static constexpr int kChunkWritten = 2;
  static constexpr int kEntryDone = 3;
  // Callback answers. At kEntryStarting: kContinue, kCancel (the extraction fails) or kSkip (this
  // entry is not written). At kChunkWritten anything but kContinue fails the entry. At kEntryDone
  // the answer is ignored, except after a link, where kCancel stops creating the remaining links.
  static constexpr int kContinue = 0;
  static constexpr int kCancel = 1;
  static constexpr int kSkip = 2;
  using ProgressCallback = std::function<int(Progress*)>;

  // One symbolic link waiting to be created at the end of extractAll.
  struct FileInfo {
    std::string target;
    std::string entryName;
    uint32_t mode = 0;
  };

  // One entry as read from the archive; "\" in names is turned into "/".
  struct EntryRecord {
    std::string name;
    std::string comment;
    uint32_t version = 0;
    uint32_t versionNeeded = 0;
    uint32_t flags = 0;
    uint32_t compressionMethod = 0;
    uint32_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t internalAttributes = 0;
    uint32_t unixMode = 0;     // upper 16 bits of the external attributes; 0 when not made on Unix
    bool isDirectory = false;  // the name ends with "/"
  };

  // Opens `archivePath` when it is not null.
  explicit UnzipHandler(const char* archivePath = nullptr);
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;
  virtual ~UnzipHandler();

  // Closes any open archive, then opens this one; the default destination becomes the path with the
  // extension of its last component cut off ("/x/pkg.zip" -> "/x/pkg").
  bool open(const char* archivePath);
  void close();
  // close, open, extractAll to `destination` (the default destination when null), close.
  bool unzipTo(const char* archivePath, const char* destination, bool junkPaths, int modeOverride);
  bool extractAll(const std::string& destination, bool junkPaths, int modeOverride);
  bool extractCurrentFile(const std::string& destination, bool junkPaths, int modeOverride);
  bool getCurrentFileInfo(EntryRecord& record);
  // True when `path` is an existing folder (not a link to one, also with a trailing "/"); otherwise
  // creates its parents and then the folder, mode 0775 (the umask applies). On the way a link is
  // followed only where no other user could have planted it (see openTrustedFolder).
  bool makeDirs(const std::string& path);

  void setProgressCallback(ProgressCallback callback);
  void setLogger(Logger* logger);
  const std::string& defaultDestination() const { return defaultDestination_; }

 private:
  struct Archive;
  bool extractEntry(int destinationFd, const std::string& destination, bool junkPaths, int modeOverride);
  bool createDeferredLinks(int destinationFd, const std::string& destination);
  int report(int kind, uint64_t bytes, const std::string& entryName, const std::string& outputPath,
             bool isDirectory);

  std::unique_ptr<Archive> archive_;  // null when no archive is open
  Progress progress_;
  ProgressCallback callback_;
  std::string defaultDestination_;
  Logger* logger_ = nullptr;                       // not owned
  std::map<std::string, FileInfo> deferredLinks_;  // link path relative to the destination
};

}  // namespace qubo
