/*
 * Wraps the store library's reference for the bootstrapper. createLibRef opens it;
 * ZORGetValueForKey reads one decrypted text with a size query followed by a sized read;
 * getProxyCredentials reads the two proxy values; freeLibRef or the destructor gives the reference
 * back. created_ records whether creation succeeded and gates both reading and freeing.
 */
#include "secure_store/store_zor_client.h"

#include <cstring>
#include <vector>

#include "foundation/logging/log_level.h"
#include "foundation/logging/logger.h"
#include "secure_store/zor_api.h"

StoreZorClient::StoreZorClient(std::string storePath)
    : storePath_(std::move(storePath)),
      logger_(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "ZOR")) {}

StoreZorClient::~StoreZorClient() { release(); }

void StoreZorClient::release() {
  // A failed free here can only be logged, because the destructor reports to no caller.
  if (created_ && ref_ != nullptr) {
    if (zor_freeLibRef(&ref_) != 0) logger_->log(qubo::kLogInfo, "", "", "Failed in ZOR free lib ref");
  }
}

bool StoreZorClient::createLibRef() {
  // An empty path is passed as null, which gives the library's default database.
  ref_ = zor_createLibRef(storePath_.empty() ? nullptr : storePath_.c_str());
  if (ref_ == nullptr) logger_->log(qubo::kLogInfo, "", "", "Failed in ZOR create lib ref");
  created_ = ref_ != nullptr;
  return created_;
}

bool StoreZorClient::freeLibRef() {
  if (!created_ || ref_ == nullptr) return true;
  if (zor_freeLibRef(&ref_) != 0) {
    logger_->log(qubo::kLogInfo, "", "", "Failed in ZOR free lib ref");
    return false;
  }
  // A failed free keeps the reference. On success it is cleared, so a second call returns true.
  ref_ = nullptr;
  return true;
}

bool StoreZorClient::ZORGetValueForKey(const std::string& domain, const std::string& subDomain,
                                       const std::string& key, std::string& value) {
  if (ref_ == nullptr) {
    logger_->log(qubo::kLogWarn, "", "", "ZOR library reference is not initialized in ZORGetValueForKey");
    return false;
  }
  if (domain.empty() || subDomain.empty() || key.empty()) {
    logger_->log(qubo::kLogWarn, "", "", "Invalid arguments in ZORGetValueForKey");
    return false;
  }
  uint32_t size = 0;
  // A null data pointer makes this first call only report the size needed.
  if (zor_getValueForKey(ref_, domain.c_str(), subDomain.c_str(), key.c_str(), nullptr, &size, true) != 0) {
    logger_->log(qubo::kLogDebug, "", "", "Unable to get the value for key in ZORGetValueForKey");
    return false;
  }
  std::vector<char> buffer(size);
  char* data = buffer.data();
  const int result =
      zor_getValueForKey(ref_, domain.c_str(), subDomain.c_str(), key.c_str(), &data, &size, true);
  if (result == 0) {
    // The value is taken up to its first NUL byte. On any failure, `value` keeps its old contents.
    value.assign(data);
    logger_->log(qubo::kLogDebug, "", "", "Successfully retreived value from database");
  } else {
    logger_->log(qubo::kLogDebug, "", "", "Unable to get value for key in ZORGetValueForKey");
  }
  // The plaintext copy is wiped on both paths before the vector frees it.
  explicit_bzero(buffer.data(), buffer.size());
  return result == 0;
}

bool StoreZorClient::getProxyCredentials(std::string& userName, std::string& password) {
  if (!created_) return false;
  // The user name is read first. If the password is then missing, userName has already been
  // overwritten, yet the call returns false.
  if (!ZORGetValueForKey("QUBO", "ProxyCredentials", "ProxyUsername", userName)) return false;
  return ZORGetValueForKey("QUBO", "ProxyCredentials", "ProxyPassword", password);
}
