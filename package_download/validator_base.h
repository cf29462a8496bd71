#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/logging/logger.h"

namespace tavix::PackageDownloadManager {

enum ValidatorType : uint32_t { VALIDATOR_TYPE_MD5 = 1 };

// Segment digests of one asset, read from (or written to) a validation.xml file:
//   <validationInfo> segmentSize, version, algorithm, segmentCount, lastSegmentSize,
//                    segments/segment[@segmentNumber = 1..n] = lower-case hex digest </validationInfo>
// Segment n covers bytes (n-1) x segmentSize up to n x segmentSize of the asset.
//
// The digests only prove that a segment arrived as published (integrity): validation.xml comes from
// the same server as the asset, so they say nothing about who made it. What makes downloaded code
// trusted is the code-signature check made before it is loaded.
//
// Threads: load (or create) on one thread first; afterwards validateSegment and the hex helpers only
// read, so the download engine's threads may call them at the same time. Failures are logged at
// WARN through the validator's own logger and returned as false; values read before a failure stay.
class ValidatorBase {
 public:
  explicit ValidatorBase(uint32_t validatorType);
  ValidatorBase(const ValidatorBase&) = delete;
  ValidatorBase& operator=(const ValidatorBase&) = delete;
  virtual ~ValidatorBase();

  // Producer side: digests of `dataFilePath` cut into `segmentSize` pieces, written to `outputPath`.
  virtual bool createValidationInfo(const std::string& dataFilePath, const std::string& outputPath,
                                    uint32_t segmentSize);
  virtual bool loadValidationInfo(const std::string& validationFilePath);
  // True when the digest of the bytes equals the stored digest of segment `segmentIndex` (0-based).
  virtual bool validateSegment(const uint8_t* data, uint32_t length, uint32_t segmentIndex) const;
  virtual bool digestToHex(const uint8_t* data, uint32_t length, std::string& text) const = 0;
  // (number of digests - 1, as unsigned 32-bit) x segmentSize + lastSegmentSize.
  virtual uint64_t getTotalSize() const;
  virtual uint32_t getSegmentSize() const;
  // Writes the digest into `digest` (room for `capacity` bytes) and its length into `digestLength`.
  virtual bool computeDigest(const uint8_t* data, uint32_t length, uint8_t* digest, uint32_t capacity,
                             uint32_t* digestLength) const = 0;
  // Two lower-case hex digits per byte and a NUL; false, nothing written, when 2 x count + 1 > bufferSize.
  virtual bool bytesToHex(const uint8_t* bytes, uint32_t count, char* buffer, uint32_t bufferSize) const;
  virtual bool writeValidationInfo(const std::string& outputPath);

  uint32_t getValidatorType() const { return validatorType_; }
  uint32_t getLastSegmentSize() const { return lastSegmentSize_; }
  size_t getSegmentCount() const { return digests_.size(); }

 protected:
  uint32_t segmentSize_ = 0;
  uint32_t lastSegmentSize_ = 0;
  const uint32_t validatorType_;
  std::map<uint32_t, std::string> digests_;  // segment index (0-based) -> expected hex digest
  std::string algorithm_;
  std::unique_ptr<qubo::Logger> logger_;
};

}  // namespace tavix::PackageDownloadManager
