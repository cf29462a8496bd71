#pragma once

#include <memory>
#include <string>

#include "bootstrapper/services/zor_client.h"

namespace qubo {
class Logger;
}
struct ZORLibStruct;

// The bootstrapper's client of the secure store: one library reference on the store user's default
// database, texts read with decryption (a size query, then a read into a buffer of that size). Logs to
// "ZOV" and never logs a value. One object per use, on one thread; the destructor frees a reference
// still held.
class StoreZorClient : public ZORClient {
 public:
  // `storePath` empty: the store user's default database (what the bootstrapper uses); tests give
  // their own file.
  explicit StoreZorClient(std::string storePath = "");
  ~StoreZorClient() override;

  bool createLibRef() override;
  bool getProxyCredentials(std::string& userName, std::string& password) override;
  bool freeLibRef() override;

  bool ZORGetValueForKey(const std::string& domain, const std::string& subDomain, const std::string& key,
                         std::string& value);

 private:
  void release();

  std::string storePath_;
  ZORLibStruct* ref_ = nullptr;
  bool created_ = false;
  std::unique_ptr<qubo::Logger> logger_;
};
