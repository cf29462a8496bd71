/*
 * create makes a reference only for an existing folder. read serves the installed packages text
 * from the first layout found and keeps it in text_, so the returned pointer stays valid until the
 * next read or until the reference is freed.
 */
#include "demo/engine/installed_packages_ref.h"

#include <sys/stat.h>

#include <new>

#include "foundation/files/file_utils.h"

namespace zov::demo {

namespace {
constexpr const char* kEmptyList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package_installation_info>\n</package_installation_info>\n";
}

int32_t InstalledPackagesRef::create(const char* baseFolder, void*& reference) {
  struct stat info {};
  if (::stat(baseFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return -2;
  reference = new (std::nothrow) InstalledPackagesRef(baseFolder);
  return reference != nullptr ? 0 : -1;
}

int32_t InstalledPackagesRef::read(char*& xml) {
  for (const char* layout : {"/Core/installed_packages.xml", "/core/installed_packages.xml"}) {
    const std::string path = baseFolder_ + layout;
    if (!qubo::fileExists(path)) continue;
    // A file that exists but cannot be read stops with -3 rather than falling back to the other
    // layout.
    if (!qubo::readTextFile(path, text_)) return -3;
    xml = text_.data();
    return 0;
  }
  text_ = kEmptyList;
  xml = text_.data();
  return 0;
}

}  // namespace zov::demo
