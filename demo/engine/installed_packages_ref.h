#pragma once

#include <cstdint>
#include <string>

namespace zov::demo {

// The engine's library reference for one installed product folder F: the installed packages as the
// engine recorded them in F/Core/installed_packages.xml (or F/core/... in the older manager's
// layout). The text handed out belongs to the reference and lives until it is freed. An installation
// without that file answers an empty list, always with explicit opening and closing root tags.
// One thread uses a reference.
class InstalledPackagesRef {
 public:
  // 0 and a new reference in `reference`; -2 when `baseFolder` is not a folder.
  static int32_t create(const char* baseFolder, void*& reference);

  // 0 with `xml` pointing at the text; -3 when the file exists but cannot be read.
  int32_t read(char*& xml);

 private:
  explicit InstalledPackagesRef(std::string baseFolder) : baseFolder_(std::move(baseFolder)) {}

  std::string baseFolder_;
  std::string text_;
};

}  // namespace zov::demo
