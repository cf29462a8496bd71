#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zov::platform {

// SIGTERM, SIGINT and SIGHUP as the user's confirmed quit. While the object lives the three signals are
// blocked in the thread that made it and in every thread made after it, and a watcher thread of its
// own takes them: the first calls `onQuit` (on the watcher thread), a second ends the process at once
// with the signal's default action, so that a parent sees how it ended. A signal the process
// ignores (nohup) stays ignored.
//
// Make it on the main thread before any other thread exists (a thread made earlier would still take
// the default action). Children started through spawnChild get an empty mask and default actions.
// One object per process. The destructor stops and joins the watcher and restores the mask of the
// thread that made it (a signal still pending then takes its default action).
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void(int signal)> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the signals could not be blocked or the watcher not started (then nothing changed).
  bool watching() const { return watcher_.joinable(); }

 private:
  void watch();

  std::function<void(int)> onQuit_;
  sigset_t signals_{};
  sigset_t previousMask_{};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace zov::platform
