#include "platform/sealed_library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zov::platform {
namespace {

bool fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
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
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), dlopenFlags);
  if (handle == nullptr && error != nullptr) {
    const char* text = ::dlerror();
    *error = text != nullptr ? text : "dlopen failed";
  }
  return handle;
}

}  // namespace zov::platform
