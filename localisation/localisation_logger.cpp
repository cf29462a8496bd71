#include "localisation/localisation_logger.h"

#include "foundation/logging/logger.h"

namespace vornik_private {

qubo::Logger& localisationLogger() {
  static qubo::Logger logger("ZOV", "", "Localisation", "ZOV", "Dictionary");
  return logger;
}

}  // namespace vornik_private
