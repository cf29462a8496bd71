/*
 * Fills the base action from its element text: sequence_no must parse to a number from 1 to the
 * largest uint32_t, and each action_data/data child with a key adds one pair to the multimap. Only
 * init writes these fields, so an action is usable once init returned true.
 */
#include "package_download/action_base.h"

#include <limits>

#include "foundation/xml/xml_parser.h"
#include "package_download/decimal_text.h"
#include "package_download/pdm_logger_holder.h"

namespace tavix::PackageDownloadManager {

ActionBase::ActionBase(uint32_t actionType) : actionType_(actionType) {}

ActionBase::~ActionBase() = default;

bool ActionBase::init(const std::string& actionXml) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(actionXml)) {
    pdmLog(kPdmWarn, nullptr, "Action", "Could not initialize the action xml");
    return false;
  }
  std::string text;
  if (!parser.stringValueForXQuery("//action/sequence_no", text)) {
    pdmLog(kPdmWarn, nullptr, "Action", "Sequence number could not be determined for action");
    return false;
  }
  int64_t number = parseDecimalText(text);
  // The 64-bit result is range-checked before narrowing, so 0, negatives and values past
  // 4294967295 fail instead of wrapping.
  if (number <= 0 || number > std::numeric_limits<uint32_t>::max()) {
    pdmLog(kPdmWarn, nullptr, "Action", "Invalid sequence number specified for action");
    return false;
  }
  sequenceNumber_ = static_cast<uint32_t>(number);

  int count = 0;
  qubo::TXNodeList pairs = parser.getNodeListForXQuery("//action/action_data/data", &count);
  for (int i = 0; pairs != nullptr && i < count; ++i) {
    std::map<std::string, std::string> children =
        parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(pairs, i));
    auto key = children.find("key");
    if (key == children.end()) continue;
    auto value = children.find("value");
    // A data entry without a key is skipped, a missing value becomes an empty string, and repeated
    // keys all stay.
    data_.emplace(key->second, value == children.end() ? std::string() : value->second);
  }
  return true;
}

}  // namespace tavix::PackageDownloadManager
