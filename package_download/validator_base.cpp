/*
 * Builds and checks per-segment digests of an asset. createValidationInfo cuts a file into
 * fixed-size segments, digests each through the subclass's digestToHex and hands the result to
 * writeValidationInfo. loadValidationInfo reads the same XML back into digests_, and
 * validateSegment compares against those digests. getTotalSize derives the asset size from the
 * digest count and the two sizes, so whichever path filled digests_ must leave segmentSize_ and
 * lastSegmentSize_ matching it.
 */
#include "package_download/validator_base.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "foundation/xml/xml_parser.h"
#include "package_download/decimal_text.h"

namespace tavix::PackageDownloadManager {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A count or size of the file: 0 (missing or invalid) unless it fits an unsigned 32-bit value.
uint32_t readUnsigned32(const std::string& text) {
  // Any value outside 1..4294967295, zero and negatives included, becomes 0, which every caller
  // treats as missing or invalid.
  int64_t value = parseDecimalText(text);
  if (value <= 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

ValidatorBase::ValidatorBase(uint32_t validatorType)
    : validatorType_(validatorType),
      logger_(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "Validator")) {}

ValidatorBase::~ValidatorBase() = default;

bool ValidatorBase::createValidationInfo(const std::string& dataFilePath, const std::string& outputPath,
                                         uint32_t segmentSize) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(dataFilePath.c_str(), "rbe"));
  if (!file) {
    logger_->warn("", "Data file could not be opened at path %s", dataFilePath.c_str());
    return false;
  }
  // A zero size is rejected without a log line, after the file has been opened; the unique_ptr
  // closes it.
  if (segmentSize == 0) return false;

  // Digests of an earlier load must not leak into the new file.
  digests_.clear();
  segmentSize_ = segmentSize;
  lastSegmentSize_ = 0;
  std::vector<uint8_t> buffer(segmentSize);
  bool allDigested = true;
  // Each read fills one segment until end of file. A 150000-byte file with segmentSize 65536 gives
  // full segments at indexes 0 and 1 and 18928 bytes at index 2, so lastSegmentSize_ becomes
  // 18928. A file of exactly 131072 bytes ends with lastSegmentSize_ 65536.
  for (uint32_t index = 0;; ++index) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got == 0) break;
    lastSegmentSize_ = static_cast<uint32_t>(got);
    std::string hex;
    if (digestToHex(buffer.data(), static_cast<uint32_t>(got), hex)) {
      digests_[index] = hex;
    } else {
      // A failed digest leaves a gap in digests_, but reading goes on; the call then returns false
      // before anything is written.
      allDigested = false;
    }
  }
  if (std::ferror(file.get())) return false;
  return allDigested && writeValidationInfo(outputPath);
}

bool ValidatorBase::loadValidationInfo(const std::string& validationFilePath) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLPath(validationFilePath)) {
    logger_->warn("", "Signature file could not be initialized");
    return false;
  }

  std::string text;
  if (!parser.stringValueForXQuery("//validationInfo/segmentSize", text)) {
    logger_->warn("", "Segment size not specified");
    return false;
  }
  segmentSize_ = readUnsigned32(text);
  if (segmentSize_ == 0) {
    logger_->warn("", "Invalid segment size (%s) specified", text.c_str());
    return false;
  }

  if (!parser.stringValueForXQuery("//validationInfo/lastSegmentSize", text)) {
    logger_->warn("", "Last segment size not specified");
    return false;
  }
  lastSegmentSize_ = readUnsigned32(text);
  if (lastSegmentSize_ == 0) {
    logger_->warn("", "Invalid Last segment size (%s) specified", text.c_str());
    return false;
  }
  if (lastSegmentSize_ > segmentSize_) {
    logger_->warn("", "Last segment size is more than segment size");
    return false;
  }

  if (!parser.stringValueForXQuery("//validationInfo/segmentCount", text)) {
    logger_->warn("", "Segment count not specified");
    return false;
  }
  uint32_t segmentCount = readUnsigned32(text);
  if (segmentCount == 0) {
    logger_->warn("", "Segment count is invalid");
    return false;
  }

  int count = 0;
  qubo::TXNodeList segments = parser.getNodeListForXQuery("//validationInfo/segments/segment", &count);
  // The nodes must number exactly segmentCount. A node without a usable segmentNumber is still
  // skipped below, so digests_ can end with fewer entries than segmentCount.
  if (segments == nullptr || count <= 0 || static_cast<uint32_t>(count) != segmentCount) {
    logger_->warn("", "Segment count mismatch in the validation information");
    return false;
  }

  for (int i = 0; i < count; ++i) {
    qubo::TXNode segment = parser.getNodeAtIndexFromNodeList(segments, i);
    std::map<std::string, std::string> attributes = parser.getAttributeMapFromNode(segment);
    auto number = attributes.find("segmentNumber");
    if (number == attributes.end()) continue;
    uint32_t segmentNumber = readUnsigned32(number->second);
    if (segmentNumber == 0) continue;
    std::string digest;
    parser.getNodeXMLString(segment, digest);
    // Numbers in the file start at 1 and keys of digests_ at 0; a repeated number overwrites the
    // earlier digest.
    digests_[segmentNumber - 1] = digest;
  }
  return true;
}

bool ValidatorBase::validateSegment(const uint8_t* data, uint32_t length, uint32_t segmentIndex) const {
  auto expected = digests_.find(segmentIndex);
  // A segment with no stored digest never validates.
  if (expected == digests_.end()) return false;
  std::string actual;
  if (!digestToHex(data, length, actual)) return false;
  return actual == expected->second;
}

uint64_t ValidatorBase::getTotalSize() const {
  // Every segment but the last counts as full: 3 digests, segmentSize 65536 and lastSegmentSize
  // 18928 give 2 x 65536 + 18928 = 150000.
  uint32_t fullSegments = static_cast<uint32_t>(digests_.size()) - 1u;
  return static_cast<uint64_t>(fullSegments) * segmentSize_ + lastSegmentSize_;
}

uint32_t ValidatorBase::getSegmentSize() const { return segmentSize_; }

bool ValidatorBase::bytesToHex(const uint8_t* bytes, uint32_t count, char* buffer,
                               uint32_t bufferSize) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The 64-bit product keeps 2 x count from wrapping; 16 bytes need a bufferSize of at least 33.
  if (buffer == nullptr || 2ull * count + 1 > bufferSize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // The high nibble comes first, so byte 0xab becomes "ab".
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  buffer[2 * count] = '\0';
  return true;
}

bool ValidatorBase::writeValidationInfo(const std::string& outputPath) {
  qubo::XMLParser parser;
  parser.initWithXMLString("<validationInfo/>");
  qubo::TXNode root = nullptr;
  parser.getRootNode(root);

  // One buffer is reused for every number, and each snprintf writes its own terminator.
  char number[32];
  std::snprintf(number, sizeof number, "%u", segmentSize_);
  parser.addChildToNode("segmentSize", number, root);
  parser.addChildToNode("version", "1.0", root);
  parser.addChildToNode("algorithm", algorithm_, root);
  std::snprintf(number, sizeof number, "%ld", static_cast<long>(digests_.size()));
  parser.addChildToNode("segmentCount", number, root);
  std::snprintf(number, sizeof number, "%u", lastSegmentSize_);
  parser.addChildToNode("lastSegmentSize", number, root);
  qubo::TXNode segments = nullptr;
  parser.addChildToNode("segments", "", root, segments);
  // std::map iterates in ascending index order, so segments are written in order and numbered
  // index + 1, the numbering loadValidationInfo expects.
  for (const auto& [index, digest] : digests_) {
    qubo::TXNode segment = nullptr;
    if (parser.addChildToNode("segment", digest, segments, segment)) {
      std::snprintf(number, sizeof number, "%u", index + 1);
      parser.addAttributeToNode(segment, "segmentNumber", number);
    }
  }
  return parser.saveToFile(outputPath);
}

}  // namespace tavix::PackageDownloadManager
