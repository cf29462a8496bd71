#include "foundation/http/shared_authorities.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/http/curl_handles.h"
#include "platform/settings.h"

namespace qubo {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// What a store was built from: a change of any of it builds a new one.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileStamp of(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    return stamp;
  }
  bool operator==(const FileStamp& other) const {
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct StoreKey {
  std::string caFile;
  FileStamp caFileStamp;
  FileStamp systemStamp;
  bool operator==(const StoreKey& other) const {
    return caFile == other.caFile && caFileStamp == other.caFileStamp && systemStamp == other.systemStamp;
  }
};

// libcurl's built-in locations, read once from a fresh handle.
struct SystemLocations {
  std::string bundle;
  std::string folder;
};

const SystemLocations& systemLocations() {
  static const SystemLocations locations = [] {
    SystemLocations found;
    CurlEasy probe(curl_easy_init());
    char* value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value)
      found.bundle = value;
    value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value)
      found.folder = value;
    return found;
  }();
  return locations;
}

std::mutex gStoreMutex;
StorePtr gStore;     // guarded by gStoreMutex
StoreKey gStoreKey;  // guarded by gStoreMutex

// The current store with one more reference for the caller, or null when a bundle cannot be read.
X509_STORE* currentStore() {
  const SystemLocations& system = systemLocations();
  StoreKey key{zov::platform::setting("caFile"), {}, FileStamp::of(system.bundle)};
  key.caFileStamp = FileStamp::of(key.caFile);
  std::lock_guard<std::mutex> lock(gStoreMutex);
  if (!gStore || !(gStoreKey == key)) {
    gStore.reset();
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    if (!system.bundle.empty() && X509_STORE_load_file(store.get(), system.bundle.c_str()) != 1)
      return nullptr;
    if (!system.folder.empty() && X509_STORE_load_path(store.get(), system.folder.c_str()) != 1)
      return nullptr;
    if (!key.caFile.empty() && X509_STORE_load_file(store.get(), key.caFile.c_str()) != 1) return nullptr;
    // A certificate decodes and caches its extensions on first use. Done here, before the store is shared,
    // concurrent handshakes only ever read that cache instead of racing to fill it.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
    }
    // The flags libcurl sets on each connection's store; set here, its later setting changes nothing.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    gStore = std::move(store);
    gStoreKey = key;
  }
  X509_STORE_up_ref(gStore.get());
  return gStore.get();
}

CURLcode installSharedStore(CURL*, void* sslContext, void*) {
  X509_STORE* store = currentStore();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes the reference
  return CURLE_OK;
}

}  // namespace

void useSharedAuthorities(CURL* easy) {
  // libcurl loads nothing itself; the callback gives each new connection the shared store.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, installSharedStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
}

}  // namespace qubo
