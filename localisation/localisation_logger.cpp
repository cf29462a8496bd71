/*
 * Writes each message as one WARN line through a single logger built on the first call and reused
 * afterwards.
 */
#include "localisation/localisation_logger.h"

#include "foundation/logging/logger.h"

namespace vornik_private {

void logLocalisationWarning(const char* message) {
  static qubo::Logger logger("ZOV", "", "Localisation", "ZOV", "Dictionary");
  logger.warn(nullptr, "%s", message);
}

}  // namespace vornik_private
