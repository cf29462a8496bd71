#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_user.h"
#include "testing/launch_records.h"

namespace zov::demo {

// One run of the installer as a separate process: `executable arguments...` with ZOV_CONFIG naming
// `settingsPath`, as root or, with `runAs`, as that user (the child drops to it before exec). The
// run is bounded by `timeout` (coreutils timeout, which stops the run's whole process group; a run
// cut off this way ends with status 124).
struct InstallerRunOptions {
  std::string executable;
  std::vector<std::string> arguments;
  std::string settingsPath;
  std::optional<zov::platform::UserAccount> runAs;
  std::chrono::seconds timeout = std::chrono::seconds(300);
};

struct InstallerRunResult {
  bool started = false;
  int exitStatus = -1;  // the process's exit status (0-255)
  std::string standardError;
  std::string standardOutput;
  std::chrono::milliseconds duration{0};

  // Standard error split into lines, without their line ends.
  std::vector<std::string> errorLines() const;
};

InstallerRunResult runInstaller(const InstallerRunOptions& options);

// What a file gained since this object was made (log files the installer appends to).
class FileTail {
 public:
  explicit FileTail(std::string path);
  std::string appended() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  uint64_t offset_ = 0;
};

// The installer's log of `user` (ZOV.log in the user's log folder, ~/.local/state/TavixDownload).
std::string installerLogPath(const zov::platform::UserAccount& user);
// The workflow states a log text shows, in order ("Workflow state A -> B" lines), starting with the
// first A; with `process`, only those of that installer process (other installers on the machine may
// write the same log meanwhile).
std::vector<int> stateSequence(const std::string& logText, std::optional<long> process = std::nullopt);
// The process that wrote the first line of `logText` holding `text`, taken from the line's thread
// column: meant for a line of the installer's main thread, whose thread id is the process id (in a
// headless run: start-up and every state but the install thread's).
std::optional<long> processWritingLine(const std::string& logText, const std::string& text);

// The demo client's launch records (the reader lives with the test fixtures, for the core's tests).
using zov::testing::LaunchRecord;
using zov::testing::readLaunchRecords;

}  // namespace zov::demo
