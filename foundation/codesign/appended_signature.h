#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qubo {

// The signature appended to a file (format in code_signature.h) and its verification with OpenSSL.
// Stateless; any thread may call it. Nothing is logged; a reason for a failure goes to `error`.
class AppendedSignature {
 public:
  // Largest file read for a check: installer libraries are a few megabytes.
  static constexpr size_t kMaxFileSize = size_t{1} << 30;

  // Splits a signed file into the signed content and the DER signature; false when the file has no
  // well-formed trailer.
  static bool split(std::string_view file, std::string_view& content, std::string_view& signature);

  // Verifies `file` against the PEM certificates in `anchorPath`. On success `authorities` holds the
  // verified chain's common names, leaf first, joined by "{|}", and `contentSize` the size of the
  // signed content at the start of `file`.
  static bool verify(std::string_view file, const std::string& anchorPath, std::string& authorities,
                     size_t& contentSize, std::string* error);

  // The whole of a regular file (no FIFO, device or folder; at most kMaxFileSize bytes).
  static bool readFile(const std::string& path, std::string& bytes, std::string* error);
};

}  // namespace qubo
