#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The machine signature: 32 characters that identify the computer, the input of the store's second
// key. "5000", then the first 14 characters of Base64(signature digest of the MAC text), then the first
// 14 of Base64(signature digest of the serial text); a missing input counts as "EmptyValue", and with
// both missing the signature is "F000" and 28 random digits (different from run to run). The inputs
// come from platform/machine_identity.h. Stateless; any thread.

struct MD5Context {
  uint32_t state[4];
  uint32_t count;  // bytes fed so far
  uint8_t block[64];
};

// The signature digest: MD5 with its message words loaded most significant byte first (the length
// words excepted) and its state written most significant byte first. Not the standard MD5.
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* bytes, size_t length);
void MD5Final(MD5Context* context, uint8_t digest[16]);

// Standard Base64 (RFC 4648, '=' padding, no line breaks); the output's length, or -1 (output empty)
// for a null or empty input.
int base64Encode(const uint8_t* bytes, size_t length, std::string& out);
void digestToBase64(const uint8_t* bytes, size_t length, std::string& out);
char hexDigitOf(unsigned value);
void makeRandomSignature(char signature[33]);

// Fills the 33-byte buffer (32 characters and a zero byte); always true. `root` is the file-system root
// the machine facts are read under ("" for the real one). `complete` (when given) tells whether both
// the MAC address and the serial number were found.
bool GenerateMachineSignature(char signature[33], const std::string& root = "", bool* complete = nullptr);
