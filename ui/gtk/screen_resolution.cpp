#include "ui/gtk/screen_resolution.h"

#include <gtk/gtk.h>

#include "bootstrapper/zov_utils.h"

void mainScreenResolution(double& horizontal, double& vertical) {
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) scale = gdk_monitor_get_scale_factor(monitor);
  }
  horizontal = vertical = 72.0 * scale;
}

// Replaces the core's display-less definition; linked whenever the window is (the window calls
// mainScreenResolution of this file).
bool getMainScreenResolution(int& horizontal, int& vertical) {
  double x = 72;
  double y = 72;
  mainScreenResolution(x, y);
  horizontal = static_cast<int>(x);
  vertical = static_cast<int>(y);
  return true;
}
