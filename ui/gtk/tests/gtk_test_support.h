#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zov::testing {

// Serves GTK's main loop on this (the main) thread until `condition` holds or `timeout` passes; true
// when it held.
bool serveMainLoopUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `work` on a thread of its own, as the workflow would, while this thread serves the main loop;
// true when the work ended before `timeout` (the thread is joined either way, once it ends).
bool runOnWorkflowThread(const std::function<void()>& work,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `steps` in order from GTK's main loop, also from a nested one (a modal dialog's), each again
// every few milliseconds until it returns true. Made and destroyed on the main thread.
class MainLoopScript {
 public:
  explicit MainLoopScript(std::vector<std::function<bool()>> steps);
  ~MainLoopScript();
  MainLoopScript(const MainLoopScript&) = delete;
  MainLoopScript& operator=(const MainLoopScript&) = delete;
  bool finished() const { return next_ == steps_.size(); }

 private:
  static gboolean tick(gpointer self);
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  guint source_ = 0;
};

// The first visible top-level window of type T other than `except` (null when none).
GtkWindow* findVisibleWindow(GType type, GtkWindow* except = nullptr);

// The text of every GtkLabel and GtkButton below `widget`, each followed by a line end.
std::string textsBelow(GtkWidget* widget);

// Saves the whole X screen to ZOV_UI_ARTEFACTS/<name>.png (ImageMagick's import); true when saved.
bool saveScreenshot(const std::string& name);

}  // namespace zov::testing
