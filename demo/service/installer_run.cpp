/*
 * Runs the installer as a child process and reads what it leaves behind. runInstaller starts it
 * under coreutils timeout with its settings path in the environment and collects output, status
 * and duration; FileTail, stateSequence and processWritingLine pick one run's part out of a shared
 * log.
 */
#include "demo/service/installer_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "platform/child_process.h"
#include "testing/temp_dir.h"

namespace zov::demo {

namespace {

// A final line end adds no empty line, inner empty lines stay: "a\n\nb\n" gives "a", "", "b";
// empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> InstallerRunResult::errorLines() const { return splitLines(standardError); }

InstallerRunResult runInstaller(const InstallerRunOptions& options) {
  zov::platform::ChildSpec spec;
  // --kill-after=10 kills the run ten seconds after the first signal if it still lives; env sets
  // ZOV_CONFIG for the installer alone.
  spec.path = "/usr/bin/timeout";
  spec.argv = {"timeout",
               "--kill-after=10",
               std::to_string(options.timeout.count()),
               "/usr/bin/env",
               "ZOV_CONFIG=" + options.settingsPath,
               options.executable};
  spec.argv.insert(spec.argv.end(), options.arguments.begin(), options.arguments.end());
  spec.runAs = options.runAs;
  spec.nullStdin = true;
  InstallerRunResult result;
  int status = -1;
  int error = 0;
  const auto started = std::chrono::steady_clock::now();
  result.started =
      zov::platform::runAndCapture(spec, result.standardOutput, result.standardError, status, error);
  result.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  result.exitStatus = result.started ? status : -1;
  return result;
}

FileTail::FileTail(std::string path) : path_(std::move(path)) {
  struct stat info {};
  // A missing file leaves offset 0, so all its later content counts as appended.
  if (::stat(path_.c_str(), &info) == 0) offset_ = static_cast<uint64_t>(info.st_size);
}

std::string FileTail::appended() const {
  const std::string text = zov::testing::readFile(path_);
  // A file now shorter than the offset, as after truncation, is returned whole.
  return text.size() >= offset_ ? text.substr(offset_) : text;
}

std::string installerLogPath(const zov::platform::UserAccount& user) {
  return user.home + "/.local/state/TavixDownload/ZOV.log";
}

std::vector<int> stateSequence(const std::string& logText, std::optional<long> process) {
  static const std::regex transition("Workflow state (-?[0-9]+) -> (-?[0-9]+) \\(process ([0-9]+)\\)");
  std::vector<int> states;
  for (std::sregex_iterator it(logText.begin(), logText.end(), transition), end; it != end; ++it) {
    // Only the first transition counted adds its from-state; later ones add only their to-state,
    // so "1 -> 2" then "2 -> 5" gives 1, 2, 5.
    if (process && std::stol((*it)[3]) != *process) continue;
    if (states.empty()) states.push_back(std::stoi((*it)[1]));
    states.push_back(std::stoi((*it)[2]));
  }
  return states;
}

std::optional<long> processWritingLine(const std::string& logText, const std::string& text) {
  // date | level | | tag | tag | class | function | component | thread | message
  constexpr size_t kThreadColumn = 8;
  for (const std::string& line : splitLines(logText)) {
    // Only the first line holding `text` is examined: lacking eight " | " separators or a positive
    // number after them, the result is empty.
    if (line.find(text) == std::string::npos) continue;
    size_t start = 0;
    for (size_t column = 0; column < kThreadColumn && start != std::string::npos; ++column) {
      start = line.find(" | ", start);
      if (start != std::string::npos) start += 3;
    }
    if (start == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long thread = std::strtol(line.c_str() + start, &end, 10);
    return end != line.c_str() + start && thread > 0 ? std::optional<long>(thread) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zov::demo
