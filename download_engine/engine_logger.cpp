#include "download_engine/engine_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/files/trusted_folder.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/user_logs_folder.h"
#include "platform/console_user.h"
#include "platform/unique_fd.h"

namespace gde {

namespace {

std::mutex gLoggerMutex;
std::unique_ptr<qubo::Logger> gLogger;         // guarded by gLoggerMutex (set once per init)
std::unique_ptr<qubo::LogTargetBase> gTarget;  // guarded by gLoggerMutex
std::string gLogPath;                          // guarded by gLoggerMutex

qubo::Logger& fallbackLogger() {
  static qubo::Logger logger("GDE");
  return logger;
}

// The folder that ZOV_ENGINE_LOG_FOLDER names (tests give each test its own), made 0700 when missing.
// Used only when it is a real folder of this process's user that nobody else can write, so that no one
// can point a root process's log at a place of theirs; false otherwise.
bool engineLogFolderFromEnvironment(std::string* folder) {
  const char* value = std::getenv("ZOV_ENGINE_LOG_FOLDER");
  if (value == nullptr || value[0] != '/') return false;
  if (::mkdir(value, 0700) != 0 && errno != EEXIST) return false;
  zov::platform::UniqueFd dir(::open(value, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0) return false;
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  *folder = value;
  return true;
}

// Makes <Logs>/TavixDownload without following a link that someone else could have planted; a folder
// made by root belongs to the console user, mode 0700.
bool makeEngineLogFolder(std::string* folder) {
  if (engineLogFolderFromEnvironment(folder)) return true;
  std::string logs;
  if (!qubo::getUserLogsFolder(&logs)) return false;
  zov::platform::UniqueFd dir = qubo::openTrustedFolder(logs);
  if (!dir) return false;
  if (::mkdirat(dir.get(), "TavixDownload", 0700) == 0) {
    zov::platform::UniqueFd made(
        ::openat(dir.get(), "TavixDownload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto user = zov::platform::consoleUser();
    if (!made) return false;
    if (::geteuid() == 0 && user && ::fchown(made.get(), user->uid, user->gid) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  zov::platform::UniqueFd check(
      ::openat(dir.get(), "TavixDownload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!check) return false;
  *folder = logs + "/TavixDownload";
  return true;
}

}  // namespace

qubo::Logger* getGDELogger() {
  // The logger object never changes while engine threads run (init/destroy bracket them).
  std::lock_guard<std::mutex> lock(gLoggerMutex);
  return gLogger ? gLogger.get() : &fallbackLogger();
}

void initGDELogger() {
  std::lock_guard<std::mutex> lock(gLoggerMutex);
  if (gLogger) return;
  gLogger = std::make_unique<qubo::Logger>("GDE");
  std::string folder;
  if (!makeEngineLogFolder(&folder)) return;
  auto target = std::make_unique<qubo::LogTargetDefault>("GDE");
  if (!target->configure("DLM.log", folder.c_str())) return;
  target->setLevel(30);
  if (!qubo::LogTargetRegistry::getInstance().registerTarget(target.get())) return;
  gTarget = std::move(target);
  gLogPath = folder + "/DLM.log";
}

void destroyGDELogger() {
  std::lock_guard<std::mutex> lock(gLoggerMutex);
  if (gTarget) {
    qubo::LogTargetRegistry::getInstance().unregisterTarget(gTarget.get());
    gTarget.reset();
  }
  gLogger.reset();
  gLogPath.clear();
}

std::string engineLogPath() {
  std::lock_guard<std::mutex> lock(gLoggerMutex);
  return gLogPath;
}

}  // namespace gde
