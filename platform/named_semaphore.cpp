/*
 * Wraps sem_open, sem_post, sem_wait, sem_close and sem_unlink around one handle that holds
 * SEM_FAILED whenever nothing is open. open first closes any earlier handle, and post and wait on
 * a closed object fail with EINVAL without calling the library.
 */
#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zov::platform {

NamedSemaphore::~NamedSemaphore() { close(); }

bool NamedSemaphore::open(const std::string& name, bool create, mode_t mode, unsigned int initialValue) {
  close();
  sem_t* semaphore =
      create ? ::sem_open(name.c_str(), O_CREAT, mode, initialValue) : ::sem_open(name.c_str(), 0);
  if (semaphore == SEM_FAILED) return false;
  semaphore_ = semaphore;
  // Only a name like "/zov", with no second slash, maps to one file such as /dev/shm/sem.zov, so
  // "/a/b" is skipped.
  if (create && name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos) {
    // Best effort: a semaphore that another process made keeps the mode its maker gave it.
    std::string file = "/dev/shm/sem." + name.substr(1);
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      // open has already succeeded, so fchmod's errno must not reach the caller.
      int saved = errno;
      ::fchmod(fd.get(), mode);
      errno = saved;
    }
  }
  return true;
}

bool NamedSemaphore::post() {
  if (semaphore_ == SEM_FAILED) {
    errno = EINVAL;
    return false;
  }
  return ::sem_post(semaphore_) == 0;
}

bool NamedSemaphore::wait() {
  if (semaphore_ == SEM_FAILED) {
    errno = EINVAL;
    return false;
  }
  return ::sem_wait(semaphore_) == 0;
}

bool NamedSemaphore::close() {
  if (semaphore_ == SEM_FAILED) return true;
  sem_t* semaphore = semaphore_;
  // Cleared before sem_close, so a failed close can never close the handle twice.
  semaphore_ = SEM_FAILED;
  return ::sem_close(semaphore) == 0;
}

bool NamedSemaphore::unlink(const std::string& name) { return ::sem_unlink(name.c_str()) == 0; }

}  // namespace zov::platform
