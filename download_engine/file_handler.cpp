/*
 * Wraps one file descriptor for positioned reads and writes of a file that already exists. Each
 * method takes mutex_ first, so calls from different threads run one at a time. open must succeed
 * before write, read, readToEnd or sync do anything, and close and the destructor drop the
 * descriptor. Failures go through fail, which keeps the last error for getLastError; a call on an
 * unopened handler and a failed sync leave that error unchanged.
 */
#include "download_engine/file_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "download_engine/engine_logger.h"
#include "download_engine/file_utils.h"
#include "foundation/files/trusted_folder.h"

namespace gde {

FileHandler::~FileHandler() { close(); }

bool FileHandler::open(const std::string& path) {
  std::lock_guard<Mutex> lock(mutex_);
  // The file is opened read-write and never created, so a missing file fails here; the tests also
  // expect a symbolic link to be refused.
  zov::platform::UniqueFd fd = qubo::openTrustedFile(path, O_RDWR);
  if (!fd) {
    // errno is saved before logging, because the logger's calls may change it.
    int err = errno;
    getGDELogger()->error(nullptr, "file does't exist at %s", path.c_str());
    // path_ is set before fail so that the error number is worked out for this path.
    path_ = path;
    fail(err, 0, std::strerror(err));
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  return true;
}

void FileHandler::fail(int err, uint64_t needed, const std::string& message) {
  lastError_.type = kErrFileSystem;
  // The number comes from the path, the bytes still needed and errno; open and read pass 0 needed.
  lastError_.code = fileErrorNumberForPath(path_, needed, err);
  lastError_.message = message;
  lastError_.segment = 0;
}

bool FileHandler::checkOpen() {
  if (fd_) return true;
  getGDELogger()->warn(nullptr, "file handler not initialized");
  return false;
}

bool FileHandler::write(uint64_t offset, const uint8_t* bytes, uint64_t length) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!checkOpen()) return false;
  uint64_t done = 0;
  // pwrite may write fewer bytes than asked, so the loop carries on from offset + done until all
  // length bytes are written, and an interrupted call is retried.
  while (done < length) {
    ssize_t n = ::pwrite(fd_.get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as no room. With length 100, a first pwrite of 60 and then 0, this
    // calls fail(ENOSPC, 40, ...).
    if (n <= 0) {
      fail(n < 0 ? errno : ENOSPC, length - done,
           "Failed to write the segment in the file which is to be downloaded");
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool FileHandler::read(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t* readBytes) {
  std::lock_guard<Mutex> lock(mutex_);
  *readBytes = 0;
  if (!checkOpen()) return false;
  while (*readBytes < length) {
    ssize_t n =
        ::pread(fd_.get(), buffer + *readBytes, length - *readBytes, static_cast<off_t>(offset + *readBytes));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      fail(err, 0, std::strerror(err));
      return false;
    }
    // End of file ends the loop with success and a short count: reading 4 bytes at offset 5 of a
    // 7-byte file gives 2.
    if (n == 0) break;
    *readBytes += static_cast<uint64_t>(n);
  }
  return true;
}

bool FileHandler::readToEnd(uint64_t offset, std::vector<uint8_t>* buffer, uint64_t* length) {
  std::lock_guard<Mutex> lock(mutex_);
  *length = 0;
  if (!checkOpen()) return false;
  buffer->clear();
  // Reads 64 KiB at a time through a stack buffer, appending each piece until pread reports end of
  // file.
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::pread(fd_.get(), chunk, sizeof chunk, static_cast<off_t>(offset + *length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      fail(err, 0, std::strerror(err));
      return false;
    }
    if (n == 0) break;
    buffer->insert(buffer->end(), chunk, chunk + n);
    *length += static_cast<uint64_t>(n);
  }
  // The uncounted trailing zero lets the content be read as a C string. An empty file gives
  // *length 0 and a one-byte buffer.
  buffer->push_back(0);
  return true;
}

bool FileHandler::close() {
  std::lock_guard<Mutex> lock(mutex_);
  fd_.reset();
  return true;
}

bool FileHandler::sync() {
  std::lock_guard<Mutex> lock(mutex_);
  // Returns false when no file is open, and a failed fdatasync is not recorded in lastError_.
  return fd_ && ::fdatasync(fd_.get()) == 0;
}

void FileHandler::getLastError(DownloadError* error) {
  std::lock_guard<Mutex> lock(mutex_);
  *error = lastError_;
}

bool FileHandler::isOpen() {
  std::lock_guard<Mutex> lock(mutex_);
  return static_cast<bool>(fd_);
}

}  // namespace gde
