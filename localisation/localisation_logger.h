#pragma once

namespace vornik_private {

// One WARN line of the string library (logger "ZOV"): a malformed dictionary file.
void logLocalisationWarning(const char* message);

}  // namespace vornik_private
