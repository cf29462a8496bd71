#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "secure_store/space_crypto.h"

// Deciphers the store's values (upper-case hex of AES-256-CBC, PKCS #7, the fixed IV) and derives its
// three keys from machine and user inputs. Keys are byte strings of 32 bytes that may hold zero bytes;
// they never reach a log. A value object for one call and thread; the process-wide serial list is
// filled under the store mutex of zor_api.cpp.
class CryptEngine {
 public:
  CryptEngine(uint32_t mode, std::string key);

  bool init(uint32_t mode, const std::string& key);
  // 0 done, 1 not initialised or input/key refused, 2 no key, 3 empty input, 5 cipher error,
  // 6 pass-through (mode other than 1; `out` is the input).
  int decrypt(const std::string& stored, std::string& out);
  // 1 = SHA-256, 3 = MD5, as upper-case hex. 0 done, 1 text refused, 4 digest failed.
  int getHashStringForType(int type, const std::string& text, std::string& out);

  bool generateKey(const std::string& input, std::string& out);
  bool generateKey1(std::string& out);
  // `complete` tells whether the signature came from both real machine inputs.
  bool generateKey2(std::string& out, bool* complete = nullptr);
  bool generateDefaultKey(std::string& out);

 private:
  uint32_t mode_;
  std::string key_;
  SpaceCrypto::Crypt<CryptoPP::Rijndael> crypt_;
  SpaceCrypto::Hash<CryptoPP::SHA256> sha256_;
  SpaceCrypto::Hash<CryptoPP::Weak1::MD5> md5_;
  bool initialised_ = false;
};

bool swapBytePairs(std::string& text);
bool interleaveHalves(const std::string& a, const std::string& b, std::string& out);
// The process-wide serial list (filled once; never cleared), and its query.
bool loadMachineSerialNumbers();
bool getMachineSerialNumbers(std::vector<std::string>& list);
// The login name of the store's user (native_utils.h storeUser), the same in the root copy and the
// user's own processes.
bool getLogonUserName(std::string& out);
