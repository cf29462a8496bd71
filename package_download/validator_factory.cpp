/*
 * Builds validators: createFromValidationXml reads the algorithm element of a validation file,
 * passes that name to createValidator, then has the new validator load the same file. A non-null
 * result belongs to the caller; a missing file, missing algorithm, unknown name or failed load
 * gives null.
 */
#include "package_download/validator_factory.h"

#include "foundation/xml/xml_parser.h"
#include "package_download/md5_validator.h"

namespace tavix::PackageDownloadManager {

ValidatorFactory::ValidatorFactory()
    : logger_(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "ValidatorFactory")) {}

ValidatorFactory::~ValidatorFactory() = default;

ValidatorBase* ValidatorFactory::createFromValidationXml(const std::string& validationFilePath) {
  std::string algorithm;
  {
    qubo::XMLParser parser;
    if (!parser.initWithXMLPath(validationFilePath)) return nullptr;
    if (!parser.stringValueForXQuery("//validationInfo/algorithm", algorithm)) return nullptr;
  }
  std::unique_ptr<ValidatorBase> validator(createValidator(algorithm));
  if (!validator) return nullptr;
  if (!validator->loadValidationInfo(validationFilePath)) {
    logger_->warn("", "Validator could not be initialized");
    return nullptr;
  }
  // Ownership passes out only after the load succeeded; every earlier return lets unique_ptr
  // delete the half-made validator.
  return validator.release();
}

ValidatorBase* ValidatorFactory::createValidator(const std::string& algorithmName) {
  // Matched exactly and case-sensitively, so "type1" is refused and logged.
  if (algorithmName == "TYPE1") return new MD5Validator();
  logger_->warn("", "Validator type (%s) is not defined", algorithmName.c_str());
  return nullptr;
}

}  // namespace tavix::PackageDownloadManager
