#include "platform/sealed_library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zov::platform {
namespace {

bool fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

std::mutex gKeptMutex;
std::map<std::pair<dev_t, ino_t>, int> gKept;  // guarded by gKeptMutex: sealed file -> its kept descriptor

// The dynamic loader knows a library by the name it was opened under, and answers a later dlopen of
// that name with the library already loaded. "/proc/self/fd/N" names whatever descriptor N is now, and
// N is reused once closed, so a library is opened through a copy of its descriptor that stays open for
// the rest of the process: no other library can ever be given its name. One per sealed copy loaded.
int keptDescriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  std::lock_guard lock(gKeptMutex);
  const auto found = gKept.find({info.st_dev, info.st_ino});
  if (found != gKept.end()) return found->second;
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0) gKept.emplace(std::make_pair(info.st_dev, info.st_ino), kept);
  return kept;
}

}  // namespace

UniqueFd SealedLibraryLoader::seal(std::string_view bytes, std::string* error) {
  UniqueFd fd(::memfd_create("zov-sealed-library", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    fail(error, "memfd_create");
    return UniqueFd();
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(error, "writing the sealed copy");
      return UniqueFd();
    }
    written += static_cast<size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    fail(error, "sealing the copy");
    return UniqueFd();
  }
  return fd;
}

void* SealedLibraryLoader::open(int fd, int dlopenFlags, std::string* error) {
  const int required = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & required) != required) {
    if (error != nullptr) *error = "not a sealed copy";
    return nullptr;
  }
  const int kept = keptDescriptor(fd);
  if (kept < 0) {
    fail(error, "keeping the sealed copy open");
    return nullptr;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(kept);
  void* handle = ::dlopen(path.c_str(), dlopenFlags);
  if (handle == nullptr && error != nullptr) {
    const char* text = ::dlerror();
    *error = text != nullptr ? text : "dlopen failed";
  }
  return handle;
}

}  // namespace zov::platform
