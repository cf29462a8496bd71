#pragma once

#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace zov::testing {

// Removes every System V semaphore set whose key ftok() derives from `folder` or from a file directly
// in it. The instance locks never remove their own sets, so a test that keys them on a folder of its
// own removes them with the folder.
void removeSemaphoreSetsKeyedOn(const std::string& folder);

// A fresh folder for the setting `lockKeyFolder`; the semaphore sets keyed on it go with it.
class LockKeyFolder {
 public:
  LockKeyFolder() = default;
  LockKeyFolder(const LockKeyFolder&) = delete;
  LockKeyFolder& operator=(const LockKeyFolder&) = delete;
  ~LockKeyFolder() { removeSemaphoreSetsKeyedOn(dir_.path()); }

  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view relative) const { return dir_ / relative; }

 private:
  TempDir dir_{"zov-locks"};
};

}  // namespace zov::testing
