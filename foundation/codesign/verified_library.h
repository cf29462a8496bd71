#pragma once

#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace qubo {

// A signed library read once, verified (see code_signature.h) and sealed in memory, so that what
// gets loaded is exactly what was verified: replacing or changing the file on disk after `verify`
// changes nothing.
//
// `verify` returns null, with a reason in `error`, when the file cannot be read or does not verify.
// `load` dlopens the sealed copy; the caller owns the handle (dlclose) and may call `load` more than
// once. The object is immutable after `verify` and may be shared between threads.
class VerifiedLibrary {
 public:
  static std::unique_ptr<VerifiedLibrary> verify(const std::string& path, std::string* error = nullptr);

  VerifiedLibrary(const VerifiedLibrary&) = delete;
  VerifiedLibrary& operator=(const VerifiedLibrary&) = delete;
  ~VerifiedLibrary();

  // The verified chain's common names, leaf first, joined by "{|}".
  const std::string& authorities() const { return authorities_; }
  const std::string& path() const { return path_; }
  // dlopen(flags) of the sealed copy; null with dlerror()'s text in `error` on failure.
  void* load(int dlopenFlags, std::string* error = nullptr) const;

 private:
  VerifiedLibrary(std::string path, std::string authorities, zov::platform::UniqueFd sealed);

  std::string path_;
  std::string authorities_;
  zov::platform::UniqueFd sealed_;
};

}  // namespace qubo
