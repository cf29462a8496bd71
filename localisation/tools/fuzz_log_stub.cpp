// The fuzzer links the string library without the logging library: its warnings are dropped.
#include "localisation/localisation_logger.h"

namespace vornik_private {
void logLocalisationWarning(const char*) {}
}  // namespace vornik_private
