/*
 * Test helpers for private temporary folders, whole-file writes and reads, and a scoped settings
 * file. When a folder cannot be created or a file cannot be opened for writing, the helper records
 * a gtest failure and aborts the process. ScopedSettings builds its TempDir member before its body
 * writes zov.conf. Its destructor body restores ZOV_CONFIG and reloads before that member deletes
 * the folder.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace zov::testing {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX in place, so pattern
  // becomes the folder's path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps destruction from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void writeFile(const std::string& path, std::string_view content, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      ADD_FAILURE() << "cannot write " << path;
      std::abort();
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Set after the stream is closed, and to exactly `mode` whatever the umask was.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedSettings::ScopedSettings(std::string_view text) {
  path_ = dir_ / "zov.conf";
  writeFile(path_, text, 0600);
  if (const char* previous = std::getenv("ZOV_CONFIG")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  ::setenv("ZOV_CONFIG", path_.c_str(), 1);
  platform::Settings::reload();
}

ScopedSettings::~ScopedSettings() {
  if (hadPrevious_) {
    ::setenv("ZOV_CONFIG", previous_.c_str(), 1);
  } else {
    ::unsetenv("ZOV_CONFIG");
  }
  platform::Settings::reload();
}

}  // namespace zov::testing
