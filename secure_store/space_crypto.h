#pragma once

#include <cstdint>
#include <string>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

// String-in/string-out wrappers of the cipher library that keep its errors in the object instead of
// throwing. Byte strings are std::string carried with their length (zero bytes included). One object
// per call and thread.
namespace SpaceCrypto {

// Hex helpers of the store format: upper case only on output; on input only '0'-'9' and 'A'-'F' are
// accepted, and the first other character of a pair stops that pair's conversion.
void byteToHex(uint8_t byte, char out[3]);
bool charToHex(const uint8_t* bytes, char* out, int count);
void hexToByte(const char* pair, uint8_t* out);
void hexToChar(const char* hex, uint8_t* out, int count);

// AES in CBC mode with PKCS #7 padding and the store's fixed IV (16 copies of the IV byte setting).
// Input as hex unless `inputRaw`, output as upper-case hex unless `outputRaw`.
template <class Cipher>
class Crypt {
 public:
  Crypt() { reset(); }
  void reset();
  void setPlainString(std::string text);
  void setKey(std::string text);
  void setEncString(std::string text);
  std::string Encrypt();
  std::string Decrypt();

  bool error = false;
  std::string key, plainText, cipherText, iv, errorText;
  typename CryptoPP::CBC_Mode<Cipher>::Encryption encryptor;
  typename CryptoPP::CBC_Mode<Cipher>::Decryption decryptor;
  bool decrypted = false, encrypted = false;
  uint32_t outputRaw = 0;
  uint32_t inputRaw = 1;

 private:
  void fillDefaultIv();
};

// A digest (SHA-256 or MD5) as upper-case hex. Only text fed through `addStr` enters the digest.
template <class HashFunction>
class Hash {
 public:
  Hash() { reset(); }
  void reset();
  void setPlain(std::string text);
  void addStr(std::string text);
  std::string Encrypt();

  bool error = false;
  std::string plainText, digestText, errorText;
  bool done = false;
  uint32_t outputRaw = 0;
  uint32_t inputRaw = 1;
  HashFunction digest;
};

extern template class Crypt<CryptoPP::Rijndael>;
extern template class Hash<CryptoPP::SHA256>;
extern template class Hash<CryptoPP::Weak1::MD5>;

}  // namespace SpaceCrypto
