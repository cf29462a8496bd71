#pragma once

#include <memory>
#include <string>

// The workflow's view of the secure preference store client, for the stored proxy credentials.
// The store subsystem provides the client (secure_store/store_zor_client.h, registered in
// bootstrapper/services/neighbour_services.cpp).
//
// One object per use, on one thread. The destructor frees a library reference still held. Values
// read are never logged.
class ZORClient {
 public:
  virtual ~ZORClient() = default;

  // A new client of the registered kind.
  static std::unique_ptr<ZORClient> create();

  // Opens the store at its default place; false (logged "Failed in ZOR create lib ref") on failure.
  virtual bool createLibRef() = 0;
  // Domain "QUBO", sub-domain "ProxyCredentials", keys "ProxyUsername" and then "ProxyPassword";
  // true when both were read. Outputs the store does not deliver are left as they were.
  virtual bool getProxyCredentials(std::string& userName, std::string& password) = 0;
  virtual bool freeLibRef() = 0;
};
