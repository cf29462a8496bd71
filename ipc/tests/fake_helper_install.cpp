/*
 * Builds a temporary root holding a shell script at the helper path that runs the fake helper,
 * plus settings that point at that root. The script logs to `<root>/record`, which `record` reads
 * back line by line.
 */
#include "ipc/tests/fake_helper_install.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace zov::testing {

FakeHelperInstall::FakeHelperInstall(bool withWords) {
  // Mode 0755 lets other users enter and read the root while only its owner may write in it.
  std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
  std::string text = "rootPrefix = " + root_.path() + "\n";
  if (withWords) text += std::string("helperTokenPrefix = ") + kPrefix + "\nhelperTokenSuffix = " + kSuffix + "\n";
  settings_ = std::make_unique<ScopedSettings>(text);
  helperPath_ = root_.path() + "/var/lib/Tavix/Tavix Desktop Common/ElevationManager/Tavix Installer";
}

void FakeHelperInstall::install(const std::string& mode, unsigned fileMode) {
  std::filesystem::create_directories(std::filesystem::path(helperPath_).parent_path());
  writeFile(helperPath_,
            "#!/bin/sh\nexec /usr/bin/env python3 '" ZOV_FAKE_HELPER "' '" + mode + "' '" + root_.path() +
                "/record' " + kPrefix + " " + kSuffix + " \"$@\"\n",
            fileMode);
  ::chmod(helperPath_.c_str(), fileMode);
}

std::vector<std::string> FakeHelperInstall::record() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(root_.path() + "/record"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zov::testing
