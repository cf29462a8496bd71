#pragma once

#include <cstdint>
#include <string>

namespace tavix::PackageDownloadManager {

// Reads a number of a package file the way atoll does (leading blanks, an optional sign, then
// decimal digits up to the first other character; 0 when there are none) but without overflow: a
// value beyond the 64-bit range is clamped to it. Callers treat 0 and negative values as missing.
int64_t parseDecimalText(const std::string& text);

}  // namespace tavix::PackageDownloadManager
