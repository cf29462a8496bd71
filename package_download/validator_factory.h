#pragma once

#include <memory>
#include <string>

#include "foundation/logging/logger.h"
#include "package_download/validator_base.h"

namespace tavix::PackageDownloadManager {

// Makes validators: from a validation.xml file (its `algorithm` chooses the class) or from an
// algorithm name ("TYPE1", exactly, is MD5). Returns a new validator that the caller owns, or null
// after logging why. One thread at a time.
class ValidatorFactory {
 public:
  ValidatorFactory();
  ValidatorFactory(const ValidatorFactory&) = delete;
  ValidatorFactory& operator=(const ValidatorFactory&) = delete;
  virtual ~ValidatorFactory();

  virtual ValidatorBase* createFromValidationXml(const std::string& validationFilePath);
  virtual ValidatorBase* createValidator(const std::string& algorithmName);

 private:
  std::unique_ptr<qubo::Logger> logger_;
};

}  // namespace tavix::PackageDownloadManager
