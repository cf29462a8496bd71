#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/logging/logger.h"

namespace tavix::PackageDownloadManager {

// The process-wide logger of the package download manager. Every log line of the subsystem goes
// through the logger stored here; with none stored nothing is logged. The logger is not owned: the
// client that stores it keeps it alive while operations run (or stores null first). Safe from any
// thread.
struct PDMLoggerHolder {
  std::atomic<qubo::Logger*> logger{nullptr};
  std::mutex nameMutex;
  std::string name;  // guarded by nameMutex; kept with the logger, not used otherwise
};

// The holder, made on first use.
PDMLoggerHolder* getPDMLogger();
void setPDMLogger(PDMLoggerHolder* holder, qubo::Logger* logger, const std::string& name);

// Log levels as the framework numbers them.
enum PDMLogLevel : int { kPdmTrace = 10, kPdmDebug = 20, kPdmInfo = 30, kPdmWarn = 40, kPdmError = 50 };

// The extra column of the subsystem's warnings and errors when the caller gives none.
inline constexpr const char* kPdmExtraColumn = "PackageDownloadManager";

// One line through the holder's logger: `component` (may be null) replaces the logger's last tag,
// `extra` is the extra column of warnings and errors (null or empty: kPdmExtraColumn).
void pdmLog(int level, const char* component, const char* extra, const char* format, ...) ZOV_PRINTF(4, 5);

}  // namespace tavix::PackageDownloadManager
