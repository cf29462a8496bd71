#pragma once

#include <string>
#include <string_view>

namespace zov::testing {

// A fresh private folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zov-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `content` to `path` (created or truncated, mode `mode`); aborts the test on failure.
void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// The whole content of `path`; an empty string when it cannot be read.
std::string readFile(const std::string& path);

// Points the process's settings at a fresh file holding `text` (ZOV_CONFIG plus a reload) for the
// lifetime of this object, then restores the previous settings.
class ScopedSettings {
 public:
  explicit ScopedSettings(std::string_view text);
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
  ~ScopedSettings();

  const std::string& path() const { return path_; }

 private:
  TempDir dir_{"zov-settings"};
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace zov::testing
