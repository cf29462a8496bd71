/*
 * Runs work on the main thread by queuing each piece as an idle source on GLib's default context
 * and tracking it as a shared Call in calls_ until it has run or been dropped. dispatch runs on
 * the main loop and calls the work unless shutdown came first or the call is already marked
 * finished. finish then marks it and wakes every waiter. invoke blocks on finished_ until its own
 * call is marked, and shutdown marks all pending calls at once so waiting threads return without
 * the work.
 */
#include "ui/gtk/main_thread_invoker.h"

#include <glib.h>

struct MainThreadInvoker::Call {
  MainThreadInvoker* owner;
  std::function<void()> work;
  bool finished = false;  // guarded by owner->mutex_
};

MainThreadInvoker::MainThreadInvoker() : mainThread_(std::this_thread::get_id()) {}

std::shared_ptr<MainThreadInvoker::Call> MainThreadInvoker::queue(std::function<void()> work) {
  // Each source gets its own heap copy of the shared_ptr, which release deletes when GLib destroys
  // the source, so the Call stays alive for dispatch even after the caller has stopped holding it.
  auto call = std::make_shared<Call>(Call{this, std::move(work)});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After shutdown nothing is queued: the caller gets null, and invoke returns at once.
    if (shutDown_) return nullptr;
    calls_.insert(call);
  }
  // Always queued on the default context, never run here: g_main_context_invoke would run it on this
  // thread whenever the main thread does not hold the context at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainThreadInvoker::dispatch, new std::shared_ptr<Call>(call),
                        &MainThreadInvoker::release);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return call;
}

int MainThreadInvoker::dispatch(void* data) {
  const std::shared_ptr<Call>& call = *static_cast<std::shared_ptr<Call>*>(data);
  MainThreadInvoker* owner = call->owner;
  bool run = false;
  {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    // A call already marked by shutdown is not run, even though its source still fires.
    run = !owner->shutDown_ && !call->finished;
  }
  if (run) call->work();
  owner->finish(call);
  return G_SOURCE_REMOVE;
}

void MainThreadInvoker::release(void* data) { delete static_cast<std::shared_ptr<Call>*>(data); }

void MainThreadInvoker::finish(const std::shared_ptr<Call>& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  call->finished = true;
  calls_.erase(call);
  finished_.notify_all();
}

void MainThreadInvoker::invoke(std::function<void()> work) {
  if (onMainThread()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shutDown_) return;
    }
    work();
    return;
  }
  std::shared_ptr<Call> call = queue(std::move(work));
  if (!call) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate keeps a wake-up meant for another call, or a spurious one, from ending this
  // wait.
  finished_.wait(lock, [&] { return call->finished; });
}

void MainThreadInvoker::post(std::function<void()> work) { queue(std::move(work)); }

void MainThreadInvoker::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutDown_ = true;
  // The sources stay attached; dispatch later finds these calls finished and skips their work.
  for (const std::shared_ptr<Call>& call : calls_) call->finished = true;
  calls_.clear();
  finished_.notify_all();
}
