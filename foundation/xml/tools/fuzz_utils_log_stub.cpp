// The fuzzer links the parser alone. The parser never has a logger, so its messages are dropped; this
// stands in for the logging library's entry point with the same effect.
#include "foundation/threads/utils_log.h"

namespace qubo {
int utilsLog(Logger*, int, const char*, const char*, const char*, ...) { return 0; }
}  // namespace qubo
