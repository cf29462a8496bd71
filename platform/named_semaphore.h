#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <string>

namespace zov::platform {

// A POSIX named semaphore ("/name"), closed on destruction. A semaphore this object creates gets
// exactly the mode asked for: sem_open's mode is cut by the umask and a named semaphore has no
// descriptor, so its file /dev/shm/sem.<name> is opened without following links and changed with
// fchmod, which lets root and an ordinary user share it. One thread uses an object; errno tells why a
// call failed.
class NamedSemaphore {
 public:
  NamedSemaphore() = default;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  ~NamedSemaphore();

  // sem_open with O_CREAT when `create`; false (errno set) when it fails.
  bool open(const std::string& name, bool create, mode_t mode, unsigned int initialValue);
  bool post();
  // Waits without a time-out; false (errno set) when the wait fails, EINTR included.
  bool wait();
  bool close();
  static bool unlink(const std::string& name);

  bool isOpen() const { return semaphore_ != SEM_FAILED; }

 private:
  sem_t* semaphore_ = SEM_FAILED;
};

}  // namespace zov::platform
