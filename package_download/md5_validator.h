#pragma once

#include "package_download/validator_base.h"

namespace tavix::PackageDownloadManager {

// The "TYPE1" validator: MD5 (RFC 1321, through OpenSSL's EVP interface) per segment, compared as 32
// lower-case hex digits. MD5 guards against corrupted transfers only; see ValidatorBase.
// digestToHex is also the MD5 hex helper of other subsystems. Thread-safe for concurrent reads.
class MD5Validator : public ValidatorBase {
 public:
  MD5Validator();
  ~MD5Validator() override;

  bool digestToHex(const uint8_t* data, uint32_t length, std::string& text) const override;
  bool computeDigest(const uint8_t* data, uint32_t length, uint8_t* digest, uint32_t capacity,
                     uint32_t* digestLength) const override;
};

}  // namespace tavix::PackageDownloadManager
