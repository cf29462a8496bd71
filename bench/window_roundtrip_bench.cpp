// The round trip of a window call from a workflow thread to GTK's main loop and back, through the
// view mediator and the window (a progress update, as the engine's callback makes them), beside a
// bare g_main_context_invoke ping-pong. Run on a display (bench/run-all.sh uses Xvfb).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "bootstrapper/zov_session_proxy.h"
#include "ui/core/window_view_mediator.h"
#include "ui/gtk/app_controller.h"
#include "ui/gtk/main_thread_invoker.h"

namespace {

WindowViewMediator* g_mediator = nullptr;  // set before the benchmarks run, then only read

struct PingPong {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;  // guarded by mutex
};

gboolean pong(gpointer data) {
  auto* ping = static_cast<PingPong*>(data);
  std::lock_guard<std::mutex> lock(ping->mutex);
  ping->done = true;
  ping->answered.notify_one();
  return G_SOURCE_REMOVE;
}

void BM_BareInvokePingPong(benchmark::State& state) {
  for (auto _ : state) {
    PingPong ping;
    g_main_context_invoke(nullptr, pong, &ping);
    std::unique_lock<std::mutex> lock(ping.mutex);
    ping.answered.wait(lock, [&] { return ping.done; });
  }
}
BENCHMARK(BM_BareInvokePingPong)->UseRealTime();

void BM_MediatorProgressRoundTrip(benchmark::State& state) {
  float percent = 0;
  for (auto _ : state) {
    g_mediator->updateProgressPercent(percent);
    percent = percent >= 100 ? 0 : percent + 0.5f;
  }
}
BENCHMARK(BM_MediatorProgressRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_roundtrip_bench: no display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  ZOVSessionProxy session;
  WindowViewMediator mediator;
  mediator.bind(&session, &session.utils, &session.viewHandles);
  MainThreadInvoker invoker;
  auto controller = std::make_unique<AppController>(mediator, invoker);
  session.viewHandles.windowController = controller.get();
  g_mediator = &mediator;

  // The benchmarks play the workflow's thread; this thread serves the window until they are done.
  std::thread workflow([] {
    benchmark::RunSpecifiedBenchmarks();
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  workflow.join();
  invoker.shutdown();
  session.viewHandles.windowController = nullptr;
  controller.reset();
  benchmark::Shutdown();
  return 0;
}
