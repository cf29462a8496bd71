#include "foundation/http/gunzip_string.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace qubo {

bool gunzipString(const std::string& compressed, std::string& plain, size_t maxSize) {
  plain.clear();
  if (compressed.empty()) return true;

  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return false;
  // Inflate through a small buffer, so that no more than the allowed output is ever allocated.
  std::string output;
  char buffer[64 * 1024];
  size_t consumed = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib counts in 32-bit words: feed it at most 1 GiB at a time.
    const size_t inChunk = std::min<size_t>(compressed.size() - consumed, 1u << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
    stream.avail_in = static_cast<uInt>(inChunk);
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_SYNC_FLUSH);
    consumed += inChunk - stream.avail_in;
    const size_t produced = sizeof buffer - stream.avail_out;
    if (output.size() + produced > maxSize) {
      status = Z_BUF_ERROR;  // the answer is larger than allowed
      break;
    }
    output.append(buffer, produced);
    // All input used and room left, yet no end of stream: the stream is cut short.
    if (status == Z_OK && consumed == compressed.size() && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return false;
  plain = std::move(output);
  return true;
}

}  // namespace qubo
