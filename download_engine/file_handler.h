#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download_engine/download_error.h"
#include "download_engine/mutex.h"
#include "platform/unique_fd.h"

namespace gde {

// Random access to one existing file (opened read-write, never through a symbolic link). Every
// operation runs under the handler's mutex, so the serializer's writes and the monitor's close never
// overlap. Failures fill lastError with type 1 and the engine's file-system number (10020 no room,
// 13 access refused, 10030 anything else).
class FileHandler {
 public:
  FileHandler() = default;
  ~FileHandler();
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  bool open(const std::string& path);
  bool write(uint64_t offset, const uint8_t* bytes, uint64_t length);
  // Reads up to `length` bytes; *readBytes tells how many (fewer at the end of the file).
  bool read(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t* readBytes);
  // Everything from `offset` to the end, followed by one zero byte that is not counted in *length.
  bool readToEnd(uint64_t offset, std::vector<uint8_t>* buffer, uint64_t* length);
  bool close();
  // Writes the file's data to the disk.
  bool sync();
  void getLastError(DownloadError* error);
  bool isOpen();

 private:
  bool checkOpen();
  void fail(int err, uint64_t needed, const std::string& message);

  Mutex mutex_;
  zov::platform::UniqueFd fd_;  // guarded by mutex_
  DownloadError lastError_;     // guarded by mutex_
  std::string path_;            // guarded by mutex_
};

}  // namespace gde
