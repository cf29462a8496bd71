/*
 * Computes the MD5 digest of a byte range with OpenSSL's one-shot EVP_Digest. digestToHex runs
 * computeDigest into a 16-byte stack buffer and then turns it into hex text with the base class's
 * bytesToHex.
 */
#include "package_download/md5_validator.h"

#include <openssl/evp.h>

namespace tavix::PackageDownloadManager {

namespace {

constexpr uint32_t kMd5Length = 16;

// Fetched once: OpenSSL 3 would otherwise look the algorithm up again for every segment.
const EVP_MD* md5Algorithm() {
  // The static is initialised once, even when several threads call this at the same time. If the
  // fetch fails, the built-in EVP_md5 object is used instead.
  static const EVP_MD* algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return algorithm;
}

}  // namespace

MD5Validator::MD5Validator() : ValidatorBase(VALIDATOR_TYPE_MD5) { algorithm_ = "TYPE1"; }

MD5Validator::~MD5Validator() = default;

bool MD5Validator::computeDigest(const uint8_t* data, uint32_t length, uint8_t* digest, uint32_t capacity,
                                 uint32_t* digestLength) const {
  // An empty range may come with a null pointer. EVP_Digest is then given this one-byte dummy with
  // length 0, so it never sees null.
  static const uint8_t kNothing = 0;
  // The caller's buffer must hold all 16 digest bytes. Non-null data with length 0 is allowed and
  // digests the empty input.
  if (digest == nullptr || capacity < kMd5Length || (data == nullptr && length != 0)) return false;
  unsigned int written = 0;
  if (EVP_Digest(data != nullptr ? data : &kNothing, length, digest, &written, md5Algorithm(), nullptr) !=
          1 ||
      written != kMd5Length) {
    return false;
  }
  if (digestLength != nullptr) *digestLength = written;
  return true;
}

bool MD5Validator::digestToHex(const uint8_t* data, uint32_t length, std::string& text) const {
  uint8_t digest[kMd5Length];
  uint32_t digestLength = 0;
  if (!computeDigest(data, length, digest, sizeof digest, &digestLength)) return false;
  char hex[2 * kMd5Length + 1];
  if (!bytesToHex(digest, digestLength, hex, sizeof hex)) return false;
  // The text takes exactly the 32 hex digits, leaving out the spare byte the buffer holds.
  text.assign(hex, 2 * kMd5Length);
  return true;
}

}  // namespace tavix::PackageDownloadManager
