#pragma once

#include <string>

// Who signed a file, and whether that is the maker.
//
// Signature format. A signed file is
//     <content> <CMS SignedData, DER> <u32 length of the DER, big-endian> <"ZOVSIG01">
// The CMS signature is detached and covers <content> exactly (the bytes before the DER); it usually
// carries the signer's certificate and its intermediates. An ELF loader ignores the appended bytes,
// and the signature travels with the file through copies and downloads. scripts/sign-library.sh
// writes this format:  sign-library.sh LIB CERT KEY [CHAIN]
//
// Verification (OpenSSL): the signature must verify over <content> with a certificate chain that
// ends in one of the certificates of the PEM file named by the setting `signingTrustAnchor`, valid
// now, with a leaf that allows code signing (extended key usage codeSigning). Only then does the
// file have "signing authorities": the common names of that verified chain, leaf first, anchor
// last, joined by "{|}". A missing, unsigned, altered or otherwise unverifiable file has none.
//
// These functions never log and never throw; they keep no state and may be called from any thread.

namespace qubo {

constexpr const char* kCodeSignAuthoritySeparator = "{|}";
constexpr const char* kCodeSignTrailerMagic = "ZOVSIG01";
constexpr const char* kSigningTrustAnchorSetting = "signingTrustAnchor";
constexpr const char* kDefaultSigningTrustAnchor = "/etc/zov/signing-anchor.pem";

// Appends the file's authorities to `authorities` ("{|}" in front when it was not empty). Leaves
// the text unchanged when nothing exists at `path` or the file does not verify.
void getCodeSignAuthorities(const std::string& path, std::string& authorities);
// Empties `authorities`, fills it as above and returns true when it stays empty.
bool isUnsigned(const std::string& path, std::string& authorities);
// True when the text, lower-cased with "," and "." removed, holds the maker's legal name.
bool isSignedByMaker(const std::string& authorities);
// Replaces every occurrence left to right; the search resumes after each inserted replacement.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

}  // namespace qubo
