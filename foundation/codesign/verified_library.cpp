/*
 * Reads a library once, verifies its appended signature, and keeps only the signed content prefix
 * in a sealed descriptor, together with the path and authorities. load then dlopens that
 * descriptor, so later changes to the file on disk cannot affect what gets loaded.
 */
#include "foundation/codesign/verified_library.h"

#include "foundation/codesign/appended_signature.h"
#include "foundation/codesign/code_signature.h"
#include "platform/sealed_library_loader.h"
#include "platform/settings.h"

namespace qubo {

std::unique_ptr<VerifiedLibrary> VerifiedLibrary::verify(const std::string& path, std::string* error) {
  std::string bytes;
  if (!AppendedSignature::readFile(path, bytes, error)) return nullptr;
  // The anchor is read on each call, so a change to the setting applies to the next verify.
  const std::string anchor = zov::platform::setting(kSigningTrustAnchorSetting, kDefaultSigningTrustAnchor);
  std::string authorities;
  size_t contentSize = 0;
  if (!AppendedSignature::verify(bytes, anchor, authorities, contentSize, error)) return nullptr;
  // Only the signed content is kept: those bytes, and no others, are what gets loaded.
  zov::platform::UniqueFd sealed =
      zov::platform::SealedLibraryLoader::seal(std::string_view(bytes).substr(0, contentSize), error);
  // seal has already written its reason to `error`; the object is never built without a sealed
  // copy.
  if (!sealed) return nullptr;
  return std::unique_ptr<VerifiedLibrary>(
      new VerifiedLibrary(path, std::move(authorities), std::move(sealed)));
}

VerifiedLibrary::VerifiedLibrary(std::string path, std::string authorities, zov::platform::UniqueFd sealed)
    : path_(std::move(path)), authorities_(std::move(authorities)), sealed_(std::move(sealed)) {}

VerifiedLibrary::~VerifiedLibrary() = default;

void* VerifiedLibrary::load(int dlopenFlags, std::string* error) const {
  // Every call opens the same sealed descriptor, which is why the object can be loaded several
  // times and shared between threads.
  return zov::platform::SealedLibraryLoader::open(sealed_.get(), dlopenFlags, error);
}

}  // namespace qubo
