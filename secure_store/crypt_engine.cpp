/*
 * Derives store keys and deciphers stored values. generateKey mixes an input with the store user's
 * login name and pair-swaps it. It then enciphers that under the pair-swapped key constant from
 * the settings, hashes the hex cipher text with SHA-256 and folds the hex digest into 32 bytes.
 * generateKey1, generateKey2 and generateDefaultKey feed it a machine serial, a machine signature
 * or the configured default number. A CryptEngine holds a mode, a key and reusable cipher and hash
 * objects, and init must succeed before decrypt will decipher.
 */
#include "secure_store/crypt_engine.h"

#include <cstring>

#include "platform/machine_identity.h"
#include "secure_store/machine_signature.h"
#include "secure_store/native_utils.h"
#include "secure_store/store_logger.h"
#include "secure_store/store_settings.h"

namespace {

zor::Logger& log() { return zor::Logger::instance(); }

// Filled by getMachineSerialNumbers only while empty; callers hold the store mutex (zor_api.cpp).
std::vector<std::string>& machineSerialNumbers() {
  // One list for the whole process: it only grows, and key1 uses only its last serial.
  static std::vector<std::string> list;
  return list;
}

// Cuts at the first zero byte, so "ab\0cd" gives "ab"; text without a zero byte is returned whole.
std::string upToFirstZero(const std::string& text) { return text.substr(0, std::strlen(text.c_str())); }

}  // namespace

// Swaps each pair in place, leaving an odd last byte where it is: "abcde" becomes "badce".
// Applying it twice restores the input.
bool swapBytePairs(std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return true;
}

// Appends to out without clearing it: the first half of a, the first half of b, then the rest of
// each. With "abcdef" and "XYZ" the halves are 3 and 1, giving "abcXdefYZ".
bool interleaveHalves(const std::string& a, const std::string& b, std::string& out) {
  const size_t halfA = a.size() / 2, halfB = b.size() / 2;
  out.append(a, 0, halfA);
  out.append(b, 0, halfB);
  out.append(a, halfA);
  out.append(b, halfB);
  return true;
}

bool getMachineSerialNumbers(std::vector<std::string>& list) {
  const auto serial = zov::platform::platformSerialNumber(zor::StoreSettings::current().machineFactsRoot);
  // A missing or empty serial leaves the list unchanged.
  if (!serial || serial->empty()) return false;
  list.push_back(*serial);
  return true;
}

bool loadMachineSerialNumbers() {
  // The serial is read only once per process.
  if (!machineSerialNumbers().empty()) return true;
  if (!getMachineSerialNumbers(machineSerialNumbers())) {
    log().logWarn("ZOR", "Failed in key1 generation");
    return false;
  }
  return true;
}

bool getLogonUserName(std::string& out) {
  const auto user = zor::storeUser();
  if (!user || user->name.empty()) {
    log().logWarn("ZOR", "failed in getting logon user name");
    return false;
  }
  out = user->name;
  return true;
}

CryptEngine::CryptEngine(uint32_t mode, std::string key) : mode_(mode), key_(std::move(key)) {}

bool CryptEngine::init(uint32_t mode, const std::string& key) {
  // Mode 0 is taken as 1, the deciphering mode.
  mode_ = mode == 0 ? 1 : mode;
  // An empty key keeps the key from the constructor; the default key is derived only when that is
  // empty too.
  if (!key.empty()) key_ = key;
  if (key_.empty() && !generateDefaultKey(key_)) {
    log().logWarn("CryptEngine", "Failed in key generation");
    return false;
  }
  initialised_ = true;
  return true;
}

int CryptEngine::decrypt(const std::string& stored, std::string& out) {
  // Empty input is refused before the initialisation check, so it gives 3 even on an engine that
  // was never initialised.
  if (stored.empty()) {
    log().logWarn("CryptEngine", "invalid arguments to cryptEngine decrypt");
    return 3;
  }
  if (!initialised_) {
    log().logWarn("CryptEngine", "CryptEngine is not initialized...");
    return 1;
  }
  if (key_.empty()) {
    log().logWarn("CryptEngine", "key should be set before proceeding for decryption...");
    return 2;
  }
  // Any mode other than 1 copies the input unchanged.
  if (mode_ != 1) {
    out = stored;
    return 6;
  }
  crypt_.reset();
  crypt_.inputRaw = 0;
  crypt_.outputRaw = 1;
  // The stored text is cut at its first zero byte. The key is passed whole, since derived keys may
  // hold zero bytes.
  crypt_.setEncString(upToFirstZero(stored));
  if (crypt_.error) {
    log().logWarn("CryptEngine", "While decrypting ...failed to set encrypt key  error: %s",
                  crypt_.errorText.c_str());
    return 1;
  }
  crypt_.setKey(key_);
  if (crypt_.error) {
    log().logWarn("CryptEngine", "While decrypting ...failed to set key  error: %s",
                  crypt_.errorText.c_str());
    return 1;
  }
  std::string plain = crypt_.Decrypt();
  if (crypt_.error) {
    log().logWarn("CryptEngine", "Failed in error: %s", crypt_.errorText.c_str());
    return 5;
  }
  out = std::move(plain);
  return 0;
}

int CryptEngine::getHashStringForType(int type, const std::string& text, std::string& out) {
  // Empty text is only logged here. The hash object then refuses it, and the call returns 1, as
  // the tests expect.
  if (text.empty()) log().logWarn("CryptEngine", "Invalid arguments to getHashStringForType");
  auto run = [&](auto& hash) {
    hash.reset();
    hash.setPlain(text);
    if (hash.error) {
      log().logWarn("CryptEngine", "While hashing ...failed to set plain string  error: %s",
                    hash.errorText.c_str());
      return 1;
    }
    hash.addStr(text);
    if (hash.error) {
      log().logWarn("CryptEngine", "While hashing ...failed to update string  error: %s",
                    hash.errorText.c_str());
      return 1;
    }
    std::string digest = hash.Encrypt();
    if (hash.error) {
      log().logWarn("CryptEngine", "Failed to hash data  error: %s", hash.errorText.c_str());
      return 4;
    }
    out = std::move(digest);
    return 0;
  };
  // Types other than 1 and 3 are refused with 1.
  if (type == 3) return run(md5_);
  if (type == 1) return run(sha256_);
  log().logWarn("CryptEngine", " Unsupported Hash type to getHashStringForType");
  return 1;
}

bool CryptEngine::generateKey(const std::string& input, std::string& out) {
  std::string userName;
  if (!getLogonUserName(userName)) {
    log().logWarn("ZOR", " Failed in getting user name while generating key");
    return false;
  }
  std::string mixed;
  interleaveHalves(input, userName, mixed);
  std::string text = upToFirstZero(mixed);
  swapBytePairs(text);
  SpaceCrypto::Crypt<CryptoPP::Rijndael> crypt;
  crypt.setPlainString(upToFirstZero(text));
  if (crypt.error) {
    log().logWarn("CryptEngine", "While encrypting ...failed to set plain string  error: %s",
                  crypt.errorText.c_str());
    return false;
  }
  // The constant comes from the settings and is pair-swapped before it is used as the cipher key.
  std::string constant = zor::StoreSettings::current().keyConstant;
  swapBytePairs(constant);
  crypt.setKey(constant);
  if (crypt.error) {
    log().logWarn("CryptEngine", "While encrypting ...failed to set key  error: %s", crypt.errorText.c_str());
    return false;
  }
  const std::string cipherHex = crypt.Encrypt();
  if (crypt.error) {
    log().logWarn("CryptEngine", "Failed to encrypt data  error: %s", crypt.errorText.c_str());
    return false;
  }
  std::string digest;
  if (getHashStringForType(1, cipherHex, digest) != 0) return false;
  // The SHA-256 hex digest is 64 characters, so the loop XORs the second 32 into the first. Each
  // key byte is the XOR of two hex characters, which is zero where they match; for example '4'
  // with '4' gives 0.
  std::string key = digest.substr(0, 32);
  for (size_t block = 32; block < digest.size(); block += 32) {
    for (size_t i = 0; i < 32 && block + i < digest.size(); ++i)
      key[i] = static_cast<char>(key[i] ^ digest[block + i]);
  }
  swapBytePairs(key);
  out = std::move(key);
  return true;
}

bool CryptEngine::generateKey1(std::string& out) {
  if (machineSerialNumbers().empty() && !getMachineSerialNumbers(machineSerialNumbers())) {
    log().logWarn("ZOR", "Failed in key1 generation");
    return false;
  }
  // Uses the most recently added serial.
  return generateKey(machineSerialNumbers().back(), out);
}

bool CryptEngine::generateKey2(std::string& out, bool* complete) {
  char signature[33];
  GenerateMachineSignature(signature, zor::StoreSettings::current().machineFactsRoot, complete);
  // Only the first 32 characters of the signature buffer go into the key.
  return generateKey(std::string(signature, 32), out);
}

bool CryptEngine::generateDefaultKey(std::string& out) {
  std::string number;
  // The configured number is written as decimal text and used as the input.
  zor::utilIntToString(zor::StoreSettings::current().defaultKeyNumber, number);
  return generateKey(number, out);
}
