/*
 * Passes a printf-style message to the logger's vlog, dropping it when the logger or format is
 * null; it returns 0 in every case.
 */
#include "foundation/threads/utils_log.h"

#include <cstdarg>

namespace qubo {

int utilsLog(Logger* logger, int level, const char* component, const char* subComponent, const char* format,
             ...) {
  if (logger == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  // vlog receives subComponent before component, the reverse of utilsLog's own parameter order.
  logger->vlog(level, subComponent, component, format, args);
  va_end(args);
  return 0;
}

}  // namespace qubo
