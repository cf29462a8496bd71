/*
 * The launcher blocks on a named POSIX semaphore until the installing copy posts it, or until
 * cancelLauncherWait ends the wait from any thread. The wait itself opens or creates the
 * semaphore, waits on it, and then closes and unlinks the name. The shared flag waitCancelled is
 * what turns a cancel, even one that came before the semaphore existed, into -1.
 */
#include "bootstrapper/launch/launcher_signal.h"

#include <atomic>
#include <cerrno>

#include "bootstrapper/zov_utils.h"
#include "foundation/logging/logger.h"
#include "platform/named_semaphore.h"
#include "platform/settings.h"

namespace {
// Only ever set to true here. Once a cancel has come, every later wait in this process returns -1.
std::atomic<bool> waitCancelled{false};
}

void cancelLauncherWait(const std::string& name) {
  waitCancelled = true;
  zov::platform::NamedSemaphore semaphore;
  // Opened without creating it, so this posts only a semaphore the launcher has already made.
  if (semaphore.open(name, false, 0, 0)) semaphore.post();
}

std::string launcherSemaphoreName() {
  const std::string name = zov::platform::setting("launcherSemaphore", kLauncherSemaphoreName);
  // Example: "/zov-run-1" is kept; "/zov/run" (a second "/") and "/" (too short) fall back to the
  // default name.
  const bool valid =
      name.size() >= 2 && name.size() <= 251 && name.front() == '/' && name.find('/', 1) == std::string::npos;
  return valid ? name : kLauncherSemaphoreName;
}

int waitForTheEventFromZOVToLaunchNXD(const std::string& name) {
  qubo::Logger& logger = ZOVUtils::logger();
  zov::platform::NamedSemaphore semaphore;
  // Initial value 0 makes the first wait block until a post, unless one is already pending.
  if (!semaphore.open(name, true, 0666, 0)) {
    logger.info("LBSasNXDLAuncher: The operation could not be performed without blocking error %d", errno);
    return -1;
  }
  int result = 0;
  // A cancel before the semaphore existed could not post it.
  if (!waitCancelled.load() && !semaphore.wait()) {
    for (;;) {
      const int error = errno;
      // errno is read straight after the failed wait. A signal-interrupted wait is simply retried;
      // a success leaves the loop, and another failure rereads errno.
      if (error == EINTR) {
        logger.info("Interrupteed due to some internal signal");
        if (semaphore.wait()) break;
        continue;
      }
      if (error == EAGAIN) {
        logger.info("The operation could not be performed without blocking error %d", error);
        result = 0;
      } else if (error == EINVAL || error == ETIMEDOUT) {
        logger.info("waitForTheEventFromZOVToLaunchNXD: Erro either timeout or invalid semaphore %d", error);
        result = -1;
      } else {
        logger.info("The operation could not be performed . Semaphore failed with some error %d", error);
        result = -1;
      }
      semaphore.wait();
      break;
    }
  }
  // Checked after the wait, so the post made by cancelLauncherWait yields -1 and not 0.
  if (waitCancelled.load()) {
    logger.info("The wait for ZOV was cancelled: NXD is not launched");
    result = -1;
  }
  logger.info("Clsoing the semaphore");
  semaphore.close();
  // Unlinking the name means the next run creates a fresh semaphore starting at 0.
  zov::platform::NamedSemaphore::unlink(name);
  return result;
}
