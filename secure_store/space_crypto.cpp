/*
 * Implements the hex helpers and the Crypt and Hash templates, and instantiates them for AES,
 * SHA-256 and MD5. Crypt takes a key and one input through setters that latch `error` with a
 * message on bad input. Encrypt or Decrypt then turns hex input into bytes unless `inputRaw`, runs
 * the CBC filter with the fixed IV, hex-encodes the result unless `outputRaw`, and caches it
 * behind `encrypted` or `decrypted`. Hash feeds text into the digest through addStr and finalizes
 * it once in Encrypt.
 */
#include "secure_store/space_crypto.h"

#include <cryptopp/filters.h>

#include <vector>

#include "secure_store/store_settings.h"

namespace SpaceCrypto {
namespace {

// Takes a value from 0 to 15, as both callers pass; for example 11 gives 'B'.
char nibble(uint8_t value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10); }

std::string toHex(const std::string& bytes) {
  // One extra char because byteToHex writes a terminator after each pair; the returned string
  // leaves it out, so 3 bytes give 6 chars.
  std::vector<char> out(bytes.size() * 2 + 1);
  charToHex(reinterpret_cast<const uint8_t*>(bytes.data()), out.data(), static_cast<int>(bytes.size()));
  return std::string(out.data(), bytes.size() * 2);
}

std::string fromHex(const std::string& hex) {
  // An odd-length input drops its last digit; for example "ABC" gives one byte, 0xAB.
  std::string out(hex.size() / 2, '\0');
  hexToChar(hex.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size()));
  return out;
}

}  // namespace

void byteToHex(uint8_t byte, char out[3]) {
  out[0] = nibble(byte >> 4);
  out[1] = nibble(byte & 0x0f);
  out[2] = '\0';
}

// `out` must hold 2*count+1 chars, e.g. {0x1F, 0xA0} gives "1FA0" plus terminator; clearing out[0]
// leaves an empty C string when count is 0.
bool charToHex(const uint8_t* bytes, char* out, int count) {
  out[0] = '\0';
  for (int i = 0; i < count; ++i) byteToHex(bytes[i], out + 2 * i);
  return true;
}

// "7F" gives 0x7F; with "7x" the loop stops after '7', so the byte is 0x07.
void hexToByte(const char* pair, uint8_t* out) {
  unsigned value = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = pair[i];
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
  }
  *out = static_cast<uint8_t>(value);
}

void hexToChar(const char* hex, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) hexToByte(hex + 2 * i, out + i);
}

template <class Cipher>
void Crypt<Cipher>::reset() {
  error = decrypted = encrypted = false;
  key.clear();
  plainText.clear();
  cipherText.clear();
  iv.clear();
  errorText.clear();
  outputRaw = 0;
  inputRaw = 1;
}

template <class Cipher>
void Crypt<Cipher>::fillDefaultIv() {
  iv.append(16, static_cast<char>(zor::StoreSettings::current().ivByte));
}

template <class Cipher>
void Crypt<Cipher>::setPlainString(std::string text) {
  if (text.empty()) {
    error = true;
    errorText = "No valid Plain String Length";
  }
  // Once `error` is set, this and the other setters store nothing until reset.
  if (!error) plainText = std::move(text);
}

template <class Cipher>
void Crypt<Cipher>::setKey(std::string text) {
  // AES itself takes only 16, 24 or 32 key bytes, so a length such as 8 passes here and then fails
  // in SetKeyWithIV, landing in the catch below.
  if (text.empty() || text.size() % 8 != 0) {
    error = true;
    errorText = "No valid Key Length";
  }
  if (!error) key = std::move(text);
}

template <class Cipher>
void Crypt<Cipher>::setEncString(std::string text) {
  if (text.empty()) {
    error = true;
    errorText = "No valid Encrypted String Length";
  }
  if (!error) cipherText = std::move(text);
}

template <class Cipher>
std::string Crypt<Cipher>::Encrypt() {
  if (error) return errorText;
  if (key.empty() || plainText.empty()) {
    error = true;
    errorText = "You need to set key and/or plain text";
    return errorText;
  }
  // A repeated call returns the cached result without running the cipher again.
  if (encrypted) return cipherText;
  // Decoded in place, so plainText holds raw bytes from here on.
  if (!inputRaw) plainText = fromHex(plainText);
  try {
    fillDefaultIv();
    encryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                           reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
    cipherText.clear();
    CryptoPP::StringSource source(
        plainText, true,
        new CryptoPP::StreamTransformationFilter(encryptor, new CryptoPP::StringSink(cipherText)));
  } catch (const CryptoPP::Exception& e) {
    error = true;
    errorText = e.what();
    return errorText;
  }
  // Five plain bytes pad to one 16-byte block, which becomes 32 hex chars.
  if (!outputRaw) cipherText = toHex(cipherText);
  encrypted = true;
  return cipherText;
}

template <class Cipher>
std::string Crypt<Cipher>::Decrypt() {
  if (error) return errorText;
  if (key.empty() || cipherText.empty()) {
    error = true;
    errorText = "You need to set key and/or plain text";
    return errorText;
  }
  if (decrypted || encrypted) return plainText;
  if (!inputRaw) cipherText = fromHex(cipherText);
  try {
    fillDefaultIv();
    decryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                           reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
    std::string plain;
    // Input whose length is not a multiple of 16, or whose padding is wrong, throws and is caught
    // below.
    CryptoPP::StringSource source(
        cipherText, true,
        new CryptoPP::StreamTransformationFilter(decryptor, new CryptoPP::StringSink(plain)));
    plainText += plain;
  } catch (const CryptoPP::Exception& e) {
    error = true;
    errorText = e.what();
    return errorText;
  }
  if (!outputRaw) plainText = toHex(plainText);
  decrypted = true;
  return plainText;
}

template <class HashFunction>
void Hash<HashFunction>::reset() {
  error = done = false;
  plainText.clear();
  digestText.clear();
  errorText.clear();
  digest.Restart();
  outputRaw = 0;
  inputRaw = 1;
}

template <class HashFunction>
void Hash<HashFunction>::setPlain(std::string text) {
  if (text.empty()) {
    error = true;
    errorText = "No plain text specified";
    return;
  }
  // Only stores the text; the digest is left untouched.
  plainText = std::move(text);
  if (error) {
    errorText = "Error during plain text assign";
  } else {
    error = false;
  }
}

template <class HashFunction>
void Hash<HashFunction>::addStr(std::string text) {
  if (error || text.empty()) return;
  plainText += text;
  // After addStr("ab") then addStr("c"), plainText is "abc" and the digest covers "abc".
  digest.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
}

template <class HashFunction>
std::string Hash<HashFunction>::Encrypt() {
  if (done) return digestText;
  if (plainText.empty()) {
    error = true;
    errorText = "You need to set plain text";
    return errorText;
  }
  // A setter error gives an empty string here, not the message.
  if (error) return std::string();
  try {
    std::string raw(digest.DigestSize(), '\0');
    digest.Final(reinterpret_cast<CryptoPP::byte*>(raw.data()));
    // SHA-256 gives 32 bytes, so 64 hex chars; MD5 gives 16 bytes, so 32 chars.
    digestText = toHex(raw);
  } catch (const CryptoPP::Exception& e) {
    error = true;
    errorText = e.what();
    return std::string();
  }
  if (digestText.empty()) {
    error = true;
    return std::string();
  }
  done = true;
  return digestText;
}

// Matches the header's extern declarations, so other units link to these instances instead of
// instantiating their own.
template class Crypt<CryptoPP::Rijndael>;
template class Hash<CryptoPP::SHA256>;
template class Hash<CryptoPP::Weak1::MD5>;

}  // namespace SpaceCrypto
