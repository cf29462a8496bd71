#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qubo {

class Logger;

// File and folder helpers of the utility library (log component "FileUtils").
//
// Stateless; any thread may call them. Every failure is a false result (with one log line through the
// optional logger where the function takes one); nothing throws. Paths are UTF-8.
//
// Links: these functions may run as root in folders that other users can write, so they never follow a
// symbolic link in the last component of a path they create, truncate, copy, change the mode of or
// remove below: files are opened with O_NOFOLLOW, created with O_EXCL, modes and owners are changed
// through the open descriptor, and recursive removal walks with openat/unlinkat without entering links.
// On the way to that last component, a link is followed only in a folder that belongs to root or to
// this process's user and is closed to group and others (openTrustedFolder); a link elsewhere, as in
// /tmp or a user's home, could have been planted, and the call fails.

// True when a file, folder or anything else exists at `path` (a link counts by what it points to).
bool fileExists(const std::string& path);
// The same, and `isDirectory` tells whether it is a folder (false when nothing exists).
bool fileExists(const std::string& path, bool& isDirectory);

// Creates the folder and every missing parent with mode 0775 (the umask applies). An existing folder,
// also one that another process creates at the same moment, is success; an existing file is failure,
// and so is a folder reached through a link that may have been planted (see above).
// `setModeAndOwner`: afterwards give the new folder mode 0775 exactly and the owner and group of its
// parent (when the parent is not a link); a failed mode change removes the new folder again.
bool createDirectory(const std::string& path, bool setModeAndOwner = false);
// The same with the two steps chosen apart: `setMode` the 0775 mode, `setOwner` the parent's owner.
bool createDirectory(const std::string& path, bool setMode, bool setOwner);

// Removes a file, a link (never what it points to) or a folder. A folder with entries is removed, with
// everything below it, only when `removeNonEmpty` is set; otherwise the result is false and nothing is
// touched (no message). An empty path is false. A failed removal logs
// "Failed to remove file. Error: %s" at WARN and gives false.
bool removePath(const std::string& path, bool removeNonEmpty, Logger* logger = nullptr);
bool removePathWithError(const std::string& path, bool removeNonEmpty, Logger* logger = nullptr);
// Form used by the package download manager; `flag` has no effect.
bool removePath(const std::string& path, bool removeNonEmpty, bool flag, Logger* logger);

// True when nothing is at `path` or the file, link or empty folder there was removed.
bool deleteFileIfPresent(const std::string& path);

// Appends to `paths` the full path of every entry below `folder` whose path relative to `folder` is
// longer than the suffix ("." + extension, unless `extension` already starts with ".") and ends with it.
// Not `recursive`: only the folder's own files. `recursive`: folders match too, and every sub-folder
// (never a link) is entered. Entries of one folder come in name order. Always true.
bool findFilesWithExtension(const std::string& folder, const std::string& extension,
                            std::vector<std::string>& paths, bool recursive);

// Writes `bytes` atomically: a fresh temporary file beside the target, synced, then renamed over it
// (a link at the target is replaced, not followed). False for an empty path or a failed write, which
// leaves the target as it was.
bool writeFile(const std::string& path, const std::string& bytes);
// The same, and the file gets exactly `mode` (the umask does not apply), whatever was at the target.
bool writeFile(const std::string& path, const std::string& bytes, mode_t mode);

// Reads a text file into UTF-8: as UTF-8 when the bytes are valid UTF-8, else as UTF-16 (byte order from
// the byte-order mark, big-endian without one). False when nothing is there, it cannot be read, or
// it is neither.
bool readTextFile(const std::string& path, std::string& text);

// Copies a file, link or folder tree to `destination`, which must not exist (with `overwrite`, a file,
// link or empty folder there is removed first when the source is not a folder; failure logs
// "Unable to delete destination file '%s'." at ERROR). The destination's folder is created. Modes are
// kept without setuid/setgid bits; links are copied as links. A failed copy logs
// "Error Failed to copy src file '%s' to dst file '%s'." at ERROR and removes what it created.
bool copyFile(const std::string& source, const std::string& destination, bool overwrite,
              Logger* logger = nullptr);

}  // namespace qubo
