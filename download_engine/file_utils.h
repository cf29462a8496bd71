#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gde {

// The engine's file utilities. Paths are UTF-8. Nothing here follows a symbolic link in the last
// component of a path it creates, opens, truncates, removes or renames over, and on the way to it a
// link is followed only where no other user could have planted it (qubo::openTrustedFile), so an
// elevated engine cannot be steered onto another file. Failures log through the engine logger and
// hand back a number.

// Creates an empty file (an existing one is replaced), mode 0600; false with *err = errno.
bool createFile(const std::string& path, int* err);
// Truncates or extends the file to `size`; on failure *code = fileErrorNumberForPath and the file is
// deleted.
bool setFileSize(const std::string& path, uint64_t size, int* code);
// A missing file counts as success; an empty path gives *code = -80.
bool deleteFile(const std::string& path, int* code);
// Moves `source` to `destination` unless something exists there (EEXIST then); *code = errno.
bool renameFile(const std::string& destination, const std::string& source, int* code);
// Creates the folder and its missing parents (mode 0755), or checks an existing one; a link on the way
// is followed only where no other user could have planted it (ELOOP otherwise). *code = errno.
bool createDirectory(const std::string& path, int* code);
// Removes a file or an empty folder; *code = errno.
bool removeItem(const std::string& path, int* code);
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// The size of a regular file, nullopt when there is none.
std::optional<uint64_t> fileSize(const std::string& path);

// A user's disk quota as the kernel reports it: limits in bytes, 0 = none.
struct QuotaRecord {
  uint64_t softLimitBytes = 0;
  uint64_t hardLimitBytes = 0;
  uint64_t usedBytes = 0;
};
// 1 with the bytes left under the quota's limit (soft, else hard); 0 when the record sets no limit.
int quotaAvailable(const QuotaRecord& record, uint64_t* available);
// 1 with the bytes left in the effective user's quota on the volume of `path`, 0 when no quota applies
// (always for root, and where the file system has no quotas), -1 on error.
int util_GetQuotaSize(const std::string& path, uint64_t* available);
// True when the quota (if any) and the volume both have more than `needed` bytes free.
bool hasEnoughSpace(const std::string& path, uint64_t needed);
// The engine's file-system number for a failed operation with `err`: 10020 for ENOSPC/EDQUOT, the
// access number 13 for EACCES/EPERM/EROFS, otherwise 10020 when the volume has no room for `needed`
// bytes, else 10030.
int32_t fileErrorNumberForPath(const std::string& path, uint64_t needed, int err);

bool parseDecimal(const char* text, size_t length, uint64_t* value);
std::string formatDecimal(uint64_t value);

}  // namespace gde
