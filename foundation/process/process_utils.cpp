/*
 * Both launchProcess overloads go through one helper. It checks the path, logs the path and each
 * argument, and builds a ChildSpec whose argv begins with the path. It then starts the program
 * detached when activating or when not waiting, and otherwise as a child it waits for. A failed
 * start is logged as a warning with the error text.
 */
#include "foundation/process/process_utils.h"

#include <cstring>

#include "foundation/files/file_utils.h"
#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"
#include "platform/child_process.h"

namespace qubo {
namespace {

constexpr const char* kComponent = "ProcessUtils";
constexpr const char* kSub = "launchProcess";

// runAs is null for the overload without an account, and the spec then keeps its default identity.
bool launch(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
            int& exitStatus, bool activate, const zov::platform::UserAccount* runAs, Logger* logger) {
  // Checked before any logging, so an empty or absent path returns false silently and exitStatus
  // is not touched.
  if (path.empty() || !fileExists(path)) return false;
  utilsLog(logger, kLogDebug, kComponent, kSub, "Launch Process at path %s", path.c_str());
  for (size_t i = 0; i < arguments.size(); ++i) {
    utilsLog(logger, kLogDebug, kComponent, kSub, "Launch Process With Arg %d : %s", static_cast<int>(i),
             arguments[i].c_str());
  }

  zov::platform::ChildSpec spec;
  spec.path = path;
  spec.argv.reserve(arguments.size() + 1);
  // The program's argument 0 is the path itself.
  spec.argv.push_back(path);
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  if (runAs != nullptr) spec.runAs = *runAs;

  int error = 0;
  // activate takes precedence: waitForExit is ignored and exitStatus stays as it was.
  if (activate) {
    // Started on its own, in a session of its own; the caller does not wait for it to quit.
    if (zov::platform::spawnDetached(spec, true, error)) return true;
    utilsLog(logger, kLogWarn, kComponent, kSub, "Launch Process failed for %s: %s", path.c_str(),
             std::strerror(error));
    return false;
  }

  // Logged only on the non-activate branch, before either start.
  utilsLog(logger, kLogInfo, kComponent, kSub, "Launch Process With Task ");
  if (!waitForExit) {
    if (zov::platform::spawnDetached(spec, false, error)) return true;
  } else {
    const pid_t pid = zov::platform::spawnChild(spec, error);
    // Once the child has started the result is true, even when waitForChild fails; exitStatus is
    // then left unchanged.
    if (pid > 0) {
      int status = 0;
      if (zov::platform::waitForChild(pid, status)) exitStatus = status;
      return true;
    }
  }
  // error holds the value set by the failed spawnDetached or spawnChild call.
  utilsLog(logger, kLogWarn, kComponent, kSub, "Launch Process failed for %s: %s", path.c_str(),
           std::strerror(error));
  return false;
}

}  // namespace

bool launchProcess(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
                   int& exitStatus, bool activate, Logger* logger) {
  return launch(path, arguments, waitForExit, exitStatus, activate, nullptr, logger);
}

bool launchProcess(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
                   int& exitStatus, bool activate, const zov::platform::UserAccount& runAs, Logger* logger) {
  return launch(path, arguments, waitForExit, exitStatus, activate, &runAs, logger);
}

}  // namespace qubo
