#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The window controller; defined by the window subsystem, opaque to the core.
class WindowController;

// The window's handles inside the session record: an unused text, the view-handle flag (1 makes the
// second button open the product's web page and quit; nothing in the system changes it) and the
// window controller, stored by the window when it has loaded (null in a silent run).
struct ZOVViewHandles {
  std::string text;  // never used; set before any thread starts
  std::atomic<int32_t> viewHandleFlag{0};
  std::atomic<WindowController*> windowController{nullptr};
};
