/*
 * Builds the 32-character machine signature from the primary MAC address and the platform serial
 * number, both read under a file-system root. Each input text goes through the signature digest
 * and then through Base64, and 14 characters of each result follow the four-character prefix. The
 * digest's context carries the running state, the byte count and a partial block between MD5Init,
 * any number of MD5Update calls and one MD5Final. With neither input usable, makeRandomSignature
 * supplies the random form instead.
 */
#include "secure_store/machine_signature.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/machine_identity.h"

namespace {

// Per-step additive constants, read as kSine[i] in step i of MD5Transform.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation amount for each of the 64 steps; each round repeats its own four amounts, all between 4
// and 23, so rotateLeft never shifts by 0 or 32.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void MD5Transform(uint32_t state[4], const uint32_t x[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // The four rounds of 16 steps differ in the mixing function and in which message word g they
    // take: step 17 takes word (5*17+1)%16 = 6, step 33 word (3*33+5)%16 = 8, step 50 word
    // (7*50)%16 = 14.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The registers move one place each step (a takes d, d takes c, c takes b) and only b receives
    // the new value.
    const uint32_t next = b + rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding the block's result to the state it started from chains each 64-byte block into the
  // next.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Message words most significant byte first: the signature digest's difference from RFC 1321.
void loadWords(const uint8_t* block, uint32_t* words, int count) {
  for (int j = 0; j < count; ++j) {
    const uint8_t* p = block + 4 * j;
    // Bytes 01 02 03 04 give the word 0x01020304.
    words[j] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count = 0;
  std::memset(context->block, 0, sizeof context->block);
}

// The fill position comes from the total byte count: after 70 bytes one block has been transformed
// and 70 % 64 = 6 bytes wait in block, so the next call continues at position 6.
void MD5Update(MD5Context* context, const uint8_t* bytes, size_t length) {
  size_t position = context->count % 64;
  context->count += static_cast<uint32_t>(length);
  uint32_t words[16];
  for (size_t i = 0; i < length; ++i) {
    context->block[position++] = bytes[i];
    if (position == 64) {
      loadWords(context->block, words, 16);
      MD5Transform(context->state, words);
      position = 0;
    }
  }
}

void MD5Final(MD5Context* context, uint8_t digest[16]) {
  const size_t p = context->count % 64;
  uint32_t words[16];
  context->block[p] = 0x80;
  // The last 8 bytes of the final block hold the length, so a marker at p >= 56 needs one more
  // block. With count 60, bytes 61 to 63 are zeroed and transformed, then a zeroed block takes the
  // length. With count 10, bytes 11 to 55 are zeroed and the length fits in the same block.
  if (p >= 56) {
    std::memset(context->block + p + 1, 0, 63 - p);
    loadWords(context->block, words, 16);
    MD5Transform(context->state, words);
    std::memset(context->block, 0, 56);
  } else {
    std::memset(context->block + p + 1, 0, 55 - p);
  }
  // Only the 14 message words are byte-loaded; the length goes in as two numbers, so loadWords'
  // byte order does not apply to it.
  loadWords(context->block, words, 14);
  // Low 32 bits of the bit length (10 bytes give 80); count >> 29 keeps the bits that count * 8
  // pushes past 32.
  words[14] = context->count * 8u;
  words[15] = context->count >> 29;
  MD5Transform(context->state, words);
  // Each state word is written most significant byte first.
  for (int i = 0; i < 4; ++i) {
    digest[4 * i] = static_cast<uint8_t>(context->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
  }
}

int base64Encode(const uint8_t* bytes, size_t length, std::string& out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  if (bytes == nullptr || length == 0) return -1;
  // Each 3-byte group gives four 6-bit characters, and a short last group pads with '='. For
  // example, "f" (0x66) makes group 0x660000, whose indices 25 and 32 give "Zg==".
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return static_cast<int>(out.size());
}

// A 16-byte digest always encodes to 24 characters (five full groups and one byte, ending in
// "=="), of which the signature uses the first 14.
void digestToBase64(const uint8_t* bytes, size_t length, std::string& out) {
  out.clear();
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, bytes, length);
  uint8_t digest[16];
  MD5Final(&context, digest);
  base64Encode(digest, sizeof digest, out);
}

// Upper-case hex digit; 'U' for any value above 15.
char hexDigitOf(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('A' + value - 10);
  return 'U';
}

void makeRandomSignature(char signature[33]) {
  signature[0] = 'F';
  signature[1] = signature[2] = signature[3] = '0';
  // A generator of our own, seeded with the time as the format's random form is, leaves the
  // process-wide rand() state alone.
  std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
  uint32_t value = 0;
  // Fills the 28 positions with the decimal digits of 31-bit draws, lowest digit first, drawing
  // again once the current value is used up; a zero draw is redrawn so each draw yields at least
  // one digit.
  for (int i = 4; i < 32; ++i) {
    while (value == 0) value = generator() & 0x7fffffff;
    signature[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  signature[32] = '\0';
}

bool GenerateMachineSignature(char signature[33], const std::string& root, bool* complete) {
  std::memset(signature, 0, 33);
  char macText[20] = {};
  char serialText[24] = {};
  const auto mac = zov::platform::primaryMacAddress(root);
  if (mac) {
    // A size of 13 keeps 12 lower-case hex digits and the terminator: bytes 02 FC 00 00 00 01 give
    // 02fc00000001.
    std::snprintf(macText, 13, "%02x%02x%02x%02x%02x%02x", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                  (*mac)[4], (*mac)[5]);
  } else {
    std::snprintf(macText, sizeof macText, "%s", "EmptyValue");
  }
  auto serial = zov::platform::platformSerialNumber(root);
  // Trimmed, one to 23 plain ASCII bytes (what the Mac OS Roman conversion takes unchanged).
  if (serial) {
    const char* space = " \t\r\n\v\f";
    const size_t first = serial->find_first_not_of(space);
    *serial =
        first == std::string::npos ? "" : serial->substr(first, serial->find_last_not_of(space) - first + 1);
    for (char c : *serial) {
      // One control or non-ASCII byte drops the whole serial, and the loop stops because serial no
      // longer holds a value.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) serial.reset();
      if (!serial) break;
    }
  }
  // At most 23 bytes, so serialText keeps its zero terminator for strlen below.
  if (serial && !serial->empty() && serial->size() <= 23) {
    std::memcpy(serialText, serial->data(), serial->size());
  } else {
    // Reset so that `complete` sees the serial as missing.
    serial.reset();
    std::snprintf(serialText, sizeof serialText, "%s", "EmptyValue");
    if (!mac) {
      makeRandomSignature(signature);
      if (complete) *complete = false;
      return true;
    }
  }
  // Only when both optionals still hold values; a fallback "EmptyValue" makes it false.
  if (complete) *complete = mac.has_value() && serial.has_value();
  signature[0] = hexDigitOf(5);
  signature[1] = signature[2] = signature[3] = '0';
  std::string encoded;
  digestToBase64(reinterpret_cast<const uint8_t*>(macText), std::strlen(macText), encoded);
  // Characters 4 to 17 come from the MAC text, 18 to 31 from the serial text.
  std::memcpy(signature + 4, encoded.data(), 14);
  digestToBase64(reinterpret_cast<const uint8_t*>(serialText), std::strlen(serialText), encoded);
  std::memcpy(signature + 18, encoded.data(), 14);
  signature[32] = '\0';
  return true;
}
