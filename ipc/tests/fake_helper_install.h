#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace zov::testing {

// The fake helper (ipc/tests/fake_helper.py) put where the installer looks for the helper, under a
// private root (the `rootPrefix` setting) that only root can change, with the handshake words
// "QWERT" and "ZXC" in the settings. The settings last as long as this object.
class FakeHelperInstall {
 public:
  static constexpr const char* kPrefix = "QWERT";
  static constexpr const char* kSuffix = "ZXC";

  explicit FakeHelperInstall(bool withWords = true);

  // A program at the helper path that runs the fake helper in `mode`, with the file's `fileMode`.
  void install(const std::string& mode, unsigned fileMode = 0755);
  // What the helper recorded, one entry a line; empty when it never ran.
  std::vector<std::string> record() const;
  const std::string& helperPath() const { return helperPath_; }
  const std::string& root() const { return root_.path(); }

 private:
  TempDir root_{"zov-helper-root"};
  std::unique_ptr<ScopedSettings> settings_;
  std::string helperPath_;
};

}  // namespace zov::testing
