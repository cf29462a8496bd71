/*
 * Chooses the action class from the element's name, which must be exactly "extract", and returns a
 * fresh ExtractAction only after its init succeeded; any other outcome returns null.
 */
#include "package_download/action_factory.h"

#include <memory>

#include "foundation/xml/xml_parser.h"
#include "package_download/extract_action.h"
#include "package_download/pdm_logger_holder.h"

namespace tavix::PackageDownloadManager {

ActionFactory::~ActionFactory() = default;

ActionBase* ActionFactory::createAction(const std::string& actionXml) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(actionXml)) return nullptr;
  std::string name;
  if (!parser.stringValueForXQuery("//action/name", name)) return nullptr;
  std::string unusedType;
  // The type is read, but the result is never used, so any text or none at all is accepted.
  parser.stringValueForXQuery("//action/type", unusedType);

  if (name != "extract") {
    pdmLog(kPdmError, nullptr, "", "The action name %s does not correspond to any action type", name.c_str());
    return nullptr;
  }
  auto action = std::make_unique<ExtractAction>();
  if (!action->init(actionXml)) {
    pdmLog(kPdmWarn, nullptr, "", "The action initialization failed");
    return nullptr;
  }
  // Ownership passes to the caller only here; every failing path lets the unique_ptr destroy the
  // action.
  return action.release();
}

}  // namespace tavix::PackageDownloadManager
