/*
 * Keeps one process-wide logger slot for the package download manager and sends each log line
 * through it. setPDMLogger stores a name under a mutex and publishes the logger pointer
 * atomically. pdmLog loads that pointer on every call and drops the line when none is stored. It
 * formats the printf-style arguments into one string, then sends it to the logger's per-level
 * component calls, or to the plain log call when no component is given.
 */
#include "package_download/pdm_logger_holder.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tavix::PackageDownloadManager {

PDMLoggerHolder* getPDMLogger() {
  // A function-local static is built once, on the first call, with thread-safe initialization, and
  // lives until the program exits, so every caller gets the same address.
  static PDMLoggerHolder holder;
  return &holder;
}

void setPDMLogger(PDMLoggerHolder* holder, qubo::Logger* logger, const std::string& name) {
  if (holder == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(holder->nameMutex);
    holder->name = name;
  }
  // The pointer is swapped atomically, so a pdmLog running on another thread sees either the old
  // logger or the new one.
  holder->logger.store(logger);
}

void pdmLog(int level, const char* component, const char* extra, const char* format, ...) {
  // The pointer is loaded once, so the whole call uses one logger even if another thread stores a
  // new one meanwhile.
  qubo::Logger* logger = getPDMLogger()->logger.load();
  if (logger == nullptr || format == nullptr) return;

  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf consumes args, so the longer second pass needs this untouched copy.
  va_copy(copy, args);
  char small[512];
  // vsnprintf returns the full length without the terminator. For example, a 600-character message
  // returns 600 and writes only the first 511 characters.
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string message;
  if (needed < 0) {
    va_end(copy);
    return;
  }
  // The test is strictly less than, because the terminator takes one byte: 511 fits in the small
  // buffer, while 512 goes to the heap buffer.
  if (static_cast<size_t>(needed) < sizeof small) {
    message.assign(small, static_cast<size_t>(needed));
  } else {
    std::vector<char> large(static_cast<size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, copy);
    message.assign(large.data(), static_cast<size_t>(needed));
  }
  va_end(copy);

  if (component == nullptr) {
    // Passing the text through "%s" keeps a '%' inside the formatted message from being read as a
    // format again.
    logger->log(level, extra, nullptr, "%s", message.c_str());
    return;
  }
  // The logger drops a warning or an error of a component without its extra column: every reason
  // of a refused package would be lost.
  if (extra == nullptr || *extra == '\0') extra = kPdmExtraColumn;
  // Any level other than the four named ones, kPdmError or an unknown number, is logged as an
  // error.
  switch (level) {
    case kPdmTrace:
      logger->traceIn(component, "%s", message.c_str());
      break;
    case kPdmDebug:
      logger->debugIn(component, "%s", message.c_str());
      break;
    case kPdmInfo:
      logger->infoIn(component, "%s", message.c_str());
      break;
    case kPdmWarn:
      logger->warnIn(component, extra, "%s", message.c_str());
      break;
    default:
      logger->errorIn(component, extra, "%s", message.c_str());
      break;
  }
}

}  // namespace tavix::PackageDownloadManager
