#pragma once

#include "foundation/logging/logger.h"

namespace qubo {

// The one way the utility functions write a message: handed to `logger->vlog` with `subComponent`
// as the first extra column and `component` as the second. Without a logger the message is
// discarded. Always returns 0.
int utilsLog(Logger* logger, int level, const char* component, const char* subComponent, const char* format,
             ...) ZOV_PRINTF(5, 6);

}  // namespace qubo
