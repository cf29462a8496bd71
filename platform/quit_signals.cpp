#include "platform/quit_signals.h"

#include <pthread.h>
#include <time.h>

#include <system_error>

namespace zov::platform {

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
  ::sigemptyset(&signals_);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&signals_, signal);
  if (::pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_) != 0) return;
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
}

QuitSignals::~QuitSignals() {
  if (!watcher_.joinable()) return;
  stopping_ = true;
  watcher_.join();
  ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void QuitSignals::watch() {
  bool quitting = false;
  // A bounded wait, so that the destructor is heard even when one of the signals is ignored.
  const struct timespec period = {0, 200 * 1000 * 1000};
  while (!stopping_.load()) {
    const int signal = ::sigtimedwait(&signals_, nullptr, &period);
    if (signal <= 0) continue;
    if (!quitting) {
      quitting = true;
      onQuit_(signal);
      continue;
    }
    // The second one: the process ends now, as the signal itself would end it.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
}

}  // namespace zov::platform
