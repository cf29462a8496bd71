#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/log_target_base.h"
#include "foundation/logging/logger.h"

// Fixtures shared by the package download manager's tests: capture of the subsystem's log lines,
// test packages built by package_download/testdata/make_test_package.py (digests from Python's
// hashlib, apart from the code under test), source trees and tree comparison with `diff -r`.
namespace zov::testing {

struct CapturedLine {
  int level = 0;
  std::string component;  // empty for the plain calls
  std::string extra;
  std::string message;
};

// A logger that keeps every line it is given instead of writing it. Thread-safe.
class CapturingLogger : public qubo::Logger {
 public:
  CapturingLogger();

  void vlog(int level, const char* extra1, const char* extra2, const char* fmt, va_list args) override
      ZOV_PRINTF(5, 0);
  void traceIn(const char* component, const char* fmt, ...) override ZOV_PRINTF(3, 4);
  void debugIn(const char* component, const char* fmt, ...) override ZOV_PRINTF(3, 4);
  void infoIn(const char* component, const char* fmt, ...) override ZOV_PRINTF(3, 4);
  void warnIn(const char* component, const char* extra1, const char* fmt, ...) override ZOV_PRINTF(4, 5);
  void errorIn(const char* component, const char* extra1, const char* fmt, ...) override ZOV_PRINTF(4, 5);
  void fatalIn(const char* component, const char* extra1, const char* fmt, ...) override ZOV_PRINTF(4, 5);

  std::vector<CapturedLine> lines() const;
  // True when some line's message equals `message` exactly.
  bool hasMessage(const std::string& message) const;
  // The first line whose message equals `message`; a line with level 0 when there is none.
  CapturedLine find(const std::string& message) const;
  // Every message, one per line, for failure output.
  std::string dump() const;

 private:
  void keep(int level, const char* component, const char* extra, const char* fmt, va_list args)
      ZOV_PRINTF(5, 0);

  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;  // guarded by mutex_
};

// Makes a CapturingLogger the package download manager's logger for its lifetime.
class ScopedPdmLogger {
 public:
  ScopedPdmLogger();
  ~ScopedPdmLogger();
  ScopedPdmLogger(const ScopedPdmLogger&) = delete;
  ScopedPdmLogger& operator=(const ScopedPdmLogger&) = delete;

  CapturingLogger& logger() { return logger_; }

 private:
  CapturingLogger logger_;
};

// A log target kept in memory, registered under `name` (for loggers the code makes itself) for its
// lifetime. Thread-safe.
class MemoryLogTarget : public qubo::LogTargetBase {
 public:
  explicit MemoryLogTarget(const char* name);
  ~MemoryLogTarget() override;

  bool open() override { return true; }
  bool close() override { return true; }
  bool write(int level, const char* tag1, const char* tag2, const char* tag3, const char* tag4,
             const char* extra1, const char* extra2, const char* fmt, va_list* args,
             uint64_t timestampMs) override;

  bool hasMessage(const std::string& message) const;
  std::string dump() const;

 protected:
  bool openStream(bool) override { return true; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

// Path of a file below package_download/testdata in the source tree.
std::string pdmTestDataPath(const std::string& name);
// Path of a file of the source tree ("scripts/sign-library.sh").
std::string sourceTreePath(const std::string& relative);

// Options of make_test_package.py.
struct TestPackageOptions {
  std::string type = "ZIP";  // "ZIP", "DMG" or "BINARY"
  std::string source;        // folder (ZIP, DMG) or file (BINARY)
  uint32_t segmentSize = 0x10000;
  std::string assetName;            // empty: asset.zip / asset.dmg / asset.bin
  bool absoluteAsset = false;       // asset_path instead of asset_rel_path
  bool absoluteValidation = false;  // validation_data instead of validation_data_rel_url
  std::string urlPrefix;            // prefix of the absolute references
  bool withActions = true;          // one "extract" action
};

// Writes the asset, validation.xml and manifest.xml into `outFolder`; returns the asset's size.
uint64_t buildTestPackage(const std::string& outFolder, const TestPackageOptions& options);

// Replaces the first `from` in the file at `path` by `to`; a failed test assertion when it is not there.
void replaceInFile(const std::string& path, const std::string& from, const std::string& to);

// `size` bytes of a fixed pseudo-random sequence chosen by `seed`.
std::string pseudoRandomBytes(size_t size, uint32_t seed);

// A small tree: nested folders, text and binary files (one larger than `bigFileSize`), an executable
// file and, when `withLink`, a relative symbolic link to a file of the tree.
void makeSourceTree(const std::string& root, size_t bigFileSize, bool withLink);

// Covers this test process's own /tmp with an empty read-only one (false), or uncovers it again
// (true). False when the process has no /tmp of its own (no right to mount): the machine's /tmp is
// never touched.
bool setPrivateTmpWritable(bool writable);

// Folders directly under /tmp that hold a regular file `name` with exactly `content`: what an
// operation would leave behind (its download folder, an attached disk image).
std::vector<std::string> foldersUnderTmpHolding(const std::string& name, const std::string& content);

// Output of `diff -r a b`, empty when the trees are equal.
std::string diffTrees(const std::string& a, const std::string& b);

}  // namespace zov::testing
