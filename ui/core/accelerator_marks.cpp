/*
 * Strips access-letter marks: a "(&" group takes precedence, and then any plain ampersands stay.
 */
#include "ui/core/accelerator_marks.h"

std::string removeHotKeyAcceleratorFromString(const std::string& text) {
  size_t group = text.find("(&");
  if (group != std::string::npos) {
    size_t close = text.find(')', group + 2);
    std::string stripped = text.substr(0, group);
    if (close != std::string::npos) stripped += text.substr(close + 1);
    return stripped;
  }
  std::string stripped;
  stripped.reserve(text.size());
  for (char c : text) {
    if (c != '&') stripped += c;
  }
  return stripped;
}
