#pragma once

#include <cstddef>
#include <string>

namespace qubo {

// Decodes one gzip stream (zlib, window bits 31) from `compressed` into `plain`. An empty input gives
// an empty output and true. True only when the stream ends properly (its trailer, checksum and length
// checked); a truncated or corrupt stream, or one that would inflate beyond `maxSize` bytes, gives
// false and an empty `plain`. Bytes after the end of the stream are ignored. Thread-safe.
bool gunzipString(const std::string& compressed, std::string& plain, size_t maxSize = 64u << 20);

}  // namespace qubo
