/*
 * Implements a plain-function store API in three steps: create a reference, read values through
 * it, then release it. zor_createLibRef resolves the database path, fills the process-wide keys
 * under the store mutex and opens an OPD session. zor_getValueForKey checks its arguments and
 * copies the keys out under that mutex. It refuses stores whose file owner is not the user the
 * keys were derived with, queries the value with at most one recovery-and-retry, and decrypts with
 * key1, then key2. It then reports the needed size or fills the caller's buffer. Key copies and
 * plaintext are zeroed on each return path.
 */
#include "secure_store/zor_api.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/console_user.h"
#include "secure_store/crypt_engine.h"
#include "secure_store/native_utils.h"
#include "secure_store/store_logger.h"

namespace {

zor::Logger& log() { return zor::Logger::instance(); }

// The process-wide keys, each derived once while empty. All fields guarded by storeMutex().
struct ProcessKeys {
  std::string key1;           // from the machine serial number
  std::string key2;           // from the machine signature
  std::string defaultKey;     // from the default-key number; no read of this program uses it
  bool key2Complete = false;  // key2's signature came from both real machine inputs
  std::string userName;       // the login name the keys were derived with
};

// A function-local static is initialised on first use in a thread-safe way, so concurrent first
// calls share one mutex.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

ProcessKeys& processKeys() {  // guarded by storeMutex()
  static ProcessKeys keys;
  return keys;
}

// explicit_bzero zeroes the current bytes before clear(), because clear() alone would leave the
// old bytes in the string's buffer.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Each key is generated only while empty, so later creations in the same process reuse the keys
// already derived. The engine is built before the lock is taken; only the shared state is touched
// under it.
void deriveKeys() {
  CryptEngine engine(0, "");
  std::lock_guard<std::mutex> lock(storeMutex());
  ProcessKeys& keys = processKeys();
  loadMachineSerialNumbers();
  std::string userName;
  // Keys are wiped only when a login name was found, an earlier name is recorded and the two
  // differ. For example, keys derived for root are all regenerated below once another user is
  // found. On the first call nothing is wiped.
  if (getLogonUserName(userName) && !keys.userName.empty() && keys.userName != userName) {
    // Another user now: keys of the former one would not open this user's values.
    wipe(keys.key1);
    wipe(keys.key2);
    wipe(keys.defaultKey);
  }
  // zor_getValueForKey compares this stored name with the owner of the store file.
  keys.userName = userName;
  // Key failures are only logged and creation still succeeds; a read then falls back to the other
  // key, or returns -1 when key2 is empty.
  if (keys.key1.empty() && !engine.generateKey1(keys.key1))
    log().logWarn("CryptEngine", "Failed in key1 generation");
  if (keys.key2.empty() && !engine.generateKey2(keys.key2, &keys.key2Complete)) {
    log().logError("CryptEngine", "Failed in key2 generation");
  }
  if (keys.defaultKey.empty() && !engine.generateDefaultKey(keys.defaultKey)) {
    log().logError("CryptEngine", "Failed in default key generation");
  }
}

// The login name of the owner of the store file, empty when it cannot be found.
std::string storeFileOwner(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "";
  const auto owner = zov::platform::lookupUser(info.st_uid);
  return owner ? owner->name : "";
}

}  // namespace

// Replacing the whole struct also empties userName, so the next deriveKeys treats the current user
// as the first one seen.
void zor_forgetProcessKeysForTesting() {
  std::lock_guard<std::mutex> lock(storeMutex());
  processKeys() = ProcessKeys{};
}

bool zor_getPrefsFilePath(std::string& path) {
  std::string folder;
  if (!zor::utilGetUserAppDataFolder(folder)) {
    log().logError("ZOR", "failed to get user specific Folder path ...");
    return false;
  }
  path = folder + "/Tavix/QUBO/zor.db";
  return true;
}

// A given path is used as it is; the per-user default is only computed when the argument is null.
int zor_getDefaultPrefsFilePath(const char* given, std::string& path) {
  if (given != nullptr) {
    path = given;
    return 0;
  }
  if (!zor_getPrefsFilePath(path)) {
    log().logError("ZOR", "failed in getting default prefsFilePath ");
    return -1;
  }
  return 0;
}

ZORLibStruct* zor_createLibRef(const char* prefsFilePath) {
  log().init(4, "ZOR", nullptr);
  auto* ref = new ZORLibStruct();
  log().logTrace("ZOR", "new zor ref created with ref=%p", static_cast<void*>(ref));
  // An empty given path passes zor_getDefaultPrefsFilePath but is refused here, and the half-built
  // reference is deleted.
  if (zor_getDefaultPrefsFilePath(prefsFilePath, ref->prefsFilePath) != 0 || ref->prefsFilePath.empty()) {
    log().logError("ZOR", "Failed to get pref file path...in zor_createLibRef");
    delete ref;
    return nullptr;
  }
  deriveKeys();
  // The keys are derived before the session opens, so they are in place for any read on this
  // reference.
  if (opd_openSession(ref->session, ref->prefsFilePath) != 0) {
    log().logError("ZOR", "Failed opening zor database session in zor_createLibRef");
    delete ref;
    return nullptr;
  }
  log().logTrace("ZOR", "Successfully opened zor session, db location:%s in zor_createLibRef",
                 ref->prefsFilePath.c_str());
  return ref;
}

// Only two statuses lead to a recovery call. True means that call returned 0 and the caller may
// repeat its query once; every other status gives false.
bool _zor_handle_OPDReturnedStatus(ZORLibStruct* ref, OPDStatus status) {
  log().logInfo("ZOR", "_zor_handle_OPDReturnedStatus called with opdStatus as:%d", status);
  if (status == 1) {
    if (opd_consumeRecreatedDB(ref->session) == 0) return true;
    log().logInfo("ZOR", "opd_consumeRecreatedDB returned failure in _zor_handle_OPDReturnedStatus");
    return false;
  }
  if (status == 18) {
    if (opd_tryDBDeleteRecreate(ref->session) == 0) return true;
    log().logInfo("ZOR", "opd_tryDBDeleteRecreate returned failure in _zor_handle_OPDReturnedStatus");
    return false;
  }
  return false;
}

// This is a two-call protocol. With valueBuffer null, *ioSize receives the length plus one, so
// "alice" gives 6. Otherwise *ioSize is the buffer's capacity.
int zor_getValueForKey(ZORLibStruct* ref, const char* domain, const char* subDomain, const char* key,
                       char** valueBuffer, uint32_t* ioSize, bool encrypted) {
  log().logTrace("ZOR", "Performing get value for Key ...in zor_getValueForKey");
  // A null valueBuffer means a size query, but a non-null valueBuffer that points at null is
  // rejected.
  if (ref == nullptr || domain == nullptr || subDomain == nullptr || key == nullptr || ioSize == nullptr ||
      (valueBuffer != nullptr && *valueBuffer == nullptr)) {
    log().logWarn("ZOR", "Invalid arguments in get value for key...in zor_getValueForKey");
    return -3;
  }
  if (*domain == '\0') {
    log().logWarn("ZOR", "Invalid domain to getValForKey");
    return -3;
  }
  if (*subDomain == '\0') {
    log().logWarn("ZOR", "Invalid sub domain to getValForKey");
    return -3;
  }
  if (*key == '\0') {
    log().logWarn("ZOR", "Invalid key to getValForKey");
    return -3;
  }
  log().logTrace("ZOR", "zor_getValueForkey called with inRef=%p", static_cast<void*>(ref));
  // A session that is not open is still usable if opd_consumeRecreatedDB succeeds; -1 is returned
  // only when both checks fail.
  if (!opd_isSessionOpen(ref->session) && opd_consumeRecreatedDB(ref->session) != 0) {
    log().logWarn("ZOR", "ZOR db is not initialized, can not proceed for getValForKey");
    return -1;
  }

  // The keys are copied under the lock so that another thread's deriveKeys cannot change them
  // mid-read. The Wiper below zeroes this copy on every return.
  ProcessKeys keys;
  {
    std::lock_guard<std::mutex> lock(storeMutex());
    keys = processKeys();
  }
  struct Wiper {
    ProcessKeys& keys;
    ~Wiper() {
      wipe(keys.key1);
      wipe(keys.key2);
      wipe(keys.defaultKey);
    }
  } wiper{keys};
  // Values are bound to their user: a store is read only with the name of the user who owns its file.
  const std::string owner = storeFileOwner(ref->session.dbPath);
  if (owner.empty() || owner != keys.userName) {
    log().logWarn("ZOR",
                  "zor.db is not owned by the user the keys belong to, can not proceed for getValForKey");
    return -1;
  }

  std::vector<zorData> records;
  OPDStatus status = opd_getRecordsWithFields(ref->session, {"value"}, domain, subDomain, key, records);
  // The retry happens once at most; a second failing status falls through to -1.
  if (_zor_handle_OPDReturnedStatus(ref, status)) {
    log().logInfo("ZOR", "Initial call to opd_getRecordsWithFields was a failure, retrying after recovery");
    status = opd_getRecordsWithFields(ref->session, {"value"}, domain, subDomain, key, records);
    if (status != 0) log().logInfo("ZOR", "Retried call to opd_getRecordsWithFields was a failure");
  }
  if (status != 0) {
    log().logWarn("ZOR", "Failed in getting records for fields in zor_getValueForKey with error as: %d",
                  status);
    return -1;
  }
  if (records.empty()) {
    log().logInfo("ZOR", "No Record found for the input fields in zor_getValueForKey");
    return -8;
  }
  // Only the first record's value is used, and the values of all records are zeroed.
  std::string value = std::move(records.front().value);
  for (auto& record : records) wipe(record.value);

  // Empty stored values skip decryption, so an empty value answers a size query with 1.
  if (encrypted && !value.empty()) {
    CryptEngine engine(0, "");
    std::string plain;
    bool done = false;
    if (!keys.key1.empty()) {
      // If key1 fails to initialise, the read aborts with -1 instead of trying key2; a key1
      // decrypt failure does fall through to key2.
      if (!engine.init(0, keys.key1)) {
        log().logError("ZOR", "Failed to initialize crypt Engine in zor_getValueForKey for key1");
        wipe(value);
        return -1;
      }
      if (engine.decrypt(value, plain) == 0) {
        log().logTrace("ZOR", "decrypted using a1 in zor_getValueForKey");
        done = true;
      } else {
        log().logWarn("ZOR", "Failed to decrypt in zor_getValueForKey using Key1");
      }
    } else {
      log().logWarn("ZOR", "key1 is empty");
    }
    if (!done) {
      if (keys.key2.empty()) {
        log().logError("ZOR", "key2 is empty");
        wipe(value);
        return -1;
      }
      if (!engine.init(0, keys.key2)) {
        log().logError("ZOR", "Failed to initialize crypt Engine in zor_getValueForKey for key2");
        wipe(value);
        return -1;
      }
      if (engine.decrypt(value, plain) == 0) {
        log().logTrace("ZOR", "decrypted using a2 in zor_getValueForKey");
      } else {
        log().logError("ZOR", "Failed to decrypt in zor_getValueForKey using Key2");
        wipe(value);
        // A key made from a missing machine input is no proof that the value is bad: keep it.
        if (keys.key1.empty() || !keys.key2Complete) {
          log().logWarn("ZOR", "Keys are degraded (a machine input is missing), the record is kept");
          return -10;
        }
        log().logInfo("ZOR", "Deleting record with fields domain:%s subDomain:%s key:%s", domain, subDomain,
                      key);
        // The delete's result is ignored and -10 is returned either way. A later read of the same
        // key gives -8.
        opd_deleteRecordWithFields(ref->session, domain, subDomain, key);
        return -10;
      }
    }
    wipe(value);
    value = std::move(plain);
  }

  const uint32_t length = static_cast<uint32_t>(value.size());
  if (valueBuffer == nullptr) {
    *ioSize = length + 1;
    log().logInfo("ZOR", "returning size of value as:%d in zor_getValueForKey", static_cast<int>(*ioSize));
    wipe(value);
    return 0;
  }
  // The buffer needs room for the terminator. A length of 5 with *ioSize 5 gives -4, sets *ioSize
  // to 6 and leaves the buffer untouched.
  if (*ioSize <= length) {
    log().logError("ZOR", "Insufficient buffer size...in zor_getValueForKey");
    *ioSize = length + 1;
    wipe(value);
    return -4;
  }
  // The whole capacity is zeroed first, so a 16-byte buffer holding "alice" ends with 11 NULs.
  std::memset(*valueBuffer, 0, *ioSize);
  std::memcpy(*valueBuffer, value.data(), length);
  wipe(value);
  log().logInfo("ZOR",
                "Successfully retreived value from zor domain:%s subdomain:%s key:%s in zor_getValueForKey",
                domain, subDomain, key);
  return 0;
}

// Walks the null-terminated array, freeing each record's four texts and the record itself with
// free(), then the array, and nulls the caller's pointer.
bool _zor_freeRecordData(ZORRecord*** recordBuffer) {
  if (recordBuffer == nullptr || *recordBuffer == nullptr || (*recordBuffer)[0] == nullptr) {
    log().logWarn("ZOR", "Invalid arguments to _zor_freeRecordData");
    return false;
  }
  for (ZORRecord** record = *recordBuffer; *record != nullptr; ++record) {
    for (char* text : (*record)->texts) std::free(text);
    std::free(*record);
  }
  std::free(*recordBuffer);
  *recordBuffer = nullptr;
  log().logDebug("ZOR", "Freed allocated memory to the record buffer");
  return true;
}

// A null pointer, or a pointer to null, counts as success.
int zor_freeLibRef(ZORLibStruct** refPointer) {
  if (refPointer == nullptr || *refPointer == nullptr) {
    log().logInfo("ZOR", "Released ZOR refrence successfully in zor_freeLibRef");
    return 0;
  }
  ZORLibStruct* ref = *refPointer;
  // If close fails, the reference and *refPointer stay untouched, so the caller still owns a live
  // reference.
  if (opd_closeSession(ref->session) != 0) {
    log().logError("ZOR", "Failed in closing zor db session, zor can not be released in zor_freeLibRef");
    return -1;
  }
  if (ref->recordBuffer != nullptr) _zor_freeRecordData(&ref->recordBuffer);
  delete ref;
  *refPointer = nullptr;
  log().logInfo("ZOR", "Released ZOR refrence successfully in zor_freeLibRef");
  return 0;
}
