#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// Carries work from any thread to the thread that runs GLib's default main context (the window's
// main thread) as idle sources of that context. Work is served while the main loop runs, also inside a
// nested loop (a modal dialog).
//
// Made on the main thread; lives until no thread calls it any more. After `shutdown` (main thread,
// once the main loop has ended) work is dropped: calls still waiting return, and later ones return
// at once, so that the workflow's threads can be joined on the main thread.
class MainThreadInvoker {
 public:
  MainThreadInvoker();
  MainThreadInvoker(const MainThreadInvoker&) = delete;
  MainThreadInvoker& operator=(const MainThreadInvoker&) = delete;

  // Runs `work` on the main thread and returns when it has run (at once on the main thread itself).
  void invoke(std::function<void()> work);
  // Queues `work` for the main thread and returns.
  void post(std::function<void()> work);
  void shutdown();
  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

 private:
  struct Call;
  static int dispatch(void* data);
  static void release(void* data);
  std::shared_ptr<Call> queue(std::function<void()> work);
  void finish(const std::shared_ptr<Call>& call);

  const std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool shutDown_ = false;                  // guarded by mutex_
  std::set<std::shared_ptr<Call>> calls_;  // queued, not yet finished; guarded by mutex_
};
