/*
 * Helpers that let tests drive GTK from the main thread. They serve the default main context until
 * a condition holds, run work on another thread while the loop is served, step scripted actions
 * from a timeout source, find top-level windows, gather widget texts and capture the screen. All
 * of them touch GTK and are called on the main thread; only the work passed to runOnWorkflowThread
 * runs elsewhere.
 */
#include "ui/gtk/tests/gtk_test_support.h"

#include <atomic>
#include <filesystem>

#include "testing/services/run_command.h"

namespace zov::testing {

bool serveMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Runs one non-blocking iteration, and sleeps 1 ms when nothing was pending instead of
    // spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool runOnWorkflowThread(const std::function<void()>& work, std::chrono::milliseconds timeout) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    work();
    done = true;
  });
  bool ended = serveMainLoopUntil([&] { return done.load(); }, timeout);
  // After a timeout the loop is still served for up to five minutes, so a worker waiting on the
  // main thread can end before the join. The result stays false.
  if (!ended) serveMainLoopUntil([&] { return done.load(); }, std::chrono::minutes(5));
  thread.join();
  return ended;
}

MainLoopScript::MainLoopScript(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) {
  // Ticks every 5 ms on the default context. The source keeps a raw pointer to this object, which
  // is why the destructor removes it.
  source_ = g_timeout_add(5, &MainLoopScript::tick, this);
}

MainLoopScript::~MainLoopScript() {
  if (source_ != 0) g_source_remove(source_);
}

gboolean MainLoopScript::tick(gpointer data) {
  auto* self = static_cast<MainLoopScript*>(data);
  while (!self->finished() && self->steps_[self->next_]()) ++self->next_;
  if (!self->finished()) return G_SOURCE_CONTINUE;
  // Zeroed because returning G_SOURCE_REMOVE drops the source, and the destructor must not remove
  // it again.
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

GtkWindow* findVisibleWindow(GType type, GtkWindow* except) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (window != except && G_TYPE_CHECK_INSTANCE_TYPE(window, type) &&
        gtk_widget_get_visible(GTK_WIDGET(window)))
      found = window;
  }
  g_list_free(windows);
  return found;
}

namespace {
void collectTexts(GtkWidget* widget, std::string& texts) {
  if (GTK_IS_LABEL(widget)) {
    texts += gtk_label_get_text(GTK_LABEL(widget));
    texts += '\n';
  } else if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr) {
    texts += gtk_button_get_label(GTK_BUTTON(widget));
    texts += '\n';
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next)
      collectTexts(GTK_WIDGET(child->data), texts);
    g_list_free(children);
  }
}
}  // namespace

std::string textsBelow(GtkWidget* widget) {
  std::string texts;
  collectTexts(widget, texts);
  return texts;
}

bool saveScreenshot(const std::string& name) {
  std::filesystem::create_directories(ZOV_UI_ARTEFACTS);
  // Let the server draw what GTK sent before the picture is taken.
  gdk_display_sync(gdk_display_get_default());
  // Then serves every pending event, so that drawing prompted by the sync has finished before
  // import captures the root window.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return runCommand({"import", "-window", "root", std::string(ZOV_UI_ARTEFACTS) + "/" + name + ".png"})
             .exitCode == 0;
}

}  // namespace zov::testing
