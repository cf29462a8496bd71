/*
 * Reads a file whole, checks its appended signature against the trust anchor named by the
 * `signingTrustAnchor` setting, and turns the verified chain into an authorities text. isUnsigned
 * resets that text and fills it through getCodeSignAuthorities. isSignedByMaker then searches the
 * text for the maker's names, using replaceAll to strip punctuation first.
 */
#include "foundation/codesign/code_signature.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/codesign/appended_signature.h"
#include "platform/settings.h"

namespace qubo {
namespace {

constexpr const char* kMakerLegalName = "tavix systems incorporated";
constexpr const char* kMakerShortName = "tavix systems inc";

}  // namespace

void getCodeSignAuthorities(const std::string& path, std::string& authorities) {
  struct stat info {};
  // When lstat finds nothing at the path, the function returns before reading, and the caller's
  // text stays as it was.
  if (::lstat(path.c_str(), &info) != 0) return;
  std::string bytes;
  if (!AppendedSignature::readFile(path, bytes, nullptr)) return;
  const std::string anchor = zov::platform::setting(kSigningTrustAnchorSetting, kDefaultSigningTrustAnchor);
  std::string chain;
  size_t contentSize = 0;
  // A failed check or an empty chain returns before anything is appended, so the text either stays
  // unchanged or grows by one whole chain.
  if (!AppendedSignature::verify(bytes, anchor, chain, contentSize, nullptr) || chain.empty()) return;
  if (!authorities.empty()) authorities += kCodeSignAuthoritySeparator;
  authorities += chain;
}

bool isUnsigned(const std::string& path, std::string& authorities) {
  authorities.clear();
  getCodeSignAuthorities(path, authorities);
  return authorities.empty();
}

bool isSignedByMaker(const std::string& authorities) {
  std::string text = authorities;
  // Only ASCII capitals are lowered; every other byte passes through unchanged.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  // Example: a subject written "X, Inc." lowers to "x, inc." and becomes "x inc" once both
  // removals are done, which is how a short form with punctuation still matches.
  replaceAll(text, ",", "");
  replaceAll(text, ".", "");
  return text.find(kMakerLegalName) != std::string::npos || text.find(kMakerShortName) != std::string::npos;
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return;  // nothing to find; searching for it would never advance
  size_t at = 0;
  while ((at = text.find(search, at)) != std::string::npos) {
    text.replace(at, search.size(), replacement);
    // Skipping past the inserted text means a replacement that contains the search is never
    // matched again: "aba" with "a" replaced by "aa" gives "aabaa" and stops.
    at += replacement.size();
  }
}

}  // namespace qubo
