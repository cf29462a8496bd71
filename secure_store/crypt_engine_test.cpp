/*
 * Checks the helpers and the engine against OpenSSL. oracleKey re-derives keys through the same
 * steps with OpenSSL's cipher and digest, so a parameterised table can compare generateKey's
 * output byte for byte. Other tests encrypt with OpenSSL and decipher with the engine, or the
 * reverse, and a table pins decrypt's result codes. Each engine test sets the console user through
 * ScopedSettings, which fixes the user name that goes into every key.
 */
#include "secure_store/crypt_engine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "secure_store/store_settings.h"
#include "testing/temp_dir.h"

namespace {

using zov::testing::ScopedSettings;

// Produces upper case, two digits per byte, matching the engine's hex.
std::string upperHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The IV is 16 copies of ivByte. The buffer leaves room for a padding block, and a failure returns
// a marker text that cannot equal a real result.
std::string evpCipher(const EVP_CIPHER* cipher, const std::string& key, uint8_t ivByte,
                      const std::string& input, bool encrypt) {
  const std::string iv(16, static_cast<char>(ivByte));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string out(input.size() + 32, '\0');
  int n = 0, tail = 0;
  const bool ok =
      EVP_CipherInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return "<openssl failed>";
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::string swapped(std::string text) {
  for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

// The key derivation written out with OpenSSL as the cipher and digest.
std::string oracleKey(const std::string& input, const std::string& user, const std::string& constant,
                      uint8_t ivByte) {
  // Uses the same layout as interleaveHalves: the first halves of input and user, then the rest of
  // each.
  const std::string mixed = input.substr(0, input.size() / 2) + user.substr(0, user.size() / 2) +
                            input.substr(input.size() / 2) + user.substr(user.size() / 2);
  // Uses AES-192 CBC keyed by the pair-swapped constant, whose 24 characters fit that key size,
  // over the pair-swapped mixed text.
  const std::string cipherHex =
      upperHex(evpCipher(EVP_aes_192_cbc(), swapped(constant), ivByte, swapped(mixed), true));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(cipherHex.data()), cipherHex.size(), digest);
  const std::string digestHex = upperHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
  std::string key(32, '\0');
  // The 64-character hex digest folds into 32 bytes, first half XOR second half, as in
  // generateKey, and is then pair-swapped.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(digestHex[i] ^ digestHex[32 + i]);
  return swapped(key);
}

TEST(SwapBytePairs, Table) {
  // Covers even, two-byte, empty and single-byte inputs; an odd last byte stays put.
  const std::pair<std::string, std::string> cases[] = {
      {"abcde", "badce"}, {"ab", "ba"}, {"", ""}, {"x", "x"}};
  for (auto [in, out] : cases) {
    EXPECT_TRUE(swapBytePairs(in));
    EXPECT_EQ(in, out);
  }
}

TEST(InterleaveHalves, Table) {
  struct Case {
    std::string a, b, expected;
  };
  for (const Case& c :
       {Case{"abcdef", "XYZ", "abcXdefYZ"}, Case{"abcde", "xy", "abxcdey"}, Case{"abc", "", "abc"}}) {
    std::string out = "pre-";
    interleaveHalves(c.a, c.b, out);
    EXPECT_EQ(out, "pre-" + c.expected);
  }
}

TEST(HexHelpers, UpperCaseOnlyAndPairRules) {
  // Only upper-case pairs parse. A pair with a non-hex or lower-case digit leaves 0 in the output,
  // replacing the starting 99.
  const std::pair<const char*, uint8_t> pairs[] = {{"G1", 0},   {"1G", 1},  {"ff", 0},
                                                   {"FF", 255}, {"0A", 10}, {"a0", 0}};
  for (const auto& [text, value] : pairs) {
    uint8_t out = 99;
    SpaceCrypto::hexToByte(text, &out);
    EXPECT_EQ(out, value) << text;
  }
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  char hex[7];
  SpaceCrypto::charToHex(bytes, hex, 3);
  EXPECT_STREQ(hex, "00AB7F");
  // A zero count still writes the terminator, giving an empty string.
  SpaceCrypto::charToHex(bytes, hex, 0);
  EXPECT_STREQ(hex, "");
}

struct DerivationCase {
  const char* name;
  const char* settings;
  std::string user;
  std::string input;
  std::string constant;
  uint8_t ivByte;
};

class KeyDerivation : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(KeyDerivation, MatchesOpenSsl) {
  const DerivationCase& c = GetParam();
  // The user name comes from the consoleUser line, and the row's own settings follow on their own
  // lines.
  ScopedSettings settings(std::string("consoleUser=") + c.user + "\n" + c.settings);
  CryptEngine engine(0, "");
  std::string key;
  ASSERT_TRUE(engine.generateKey(c.input, key));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(upperHex(key), upperHex(oracleKey(c.input, c.user, c.constant, c.ivByte)));
}

// Three inputs one character apart vary the mixed text's length, and one row uses a longer user
// name. The last row replaces the key constant and IV byte through settings and hands the oracle
// the same values.
INSTANTIATE_TEST_SUITE_P(
    Inputs, KeyDerivation,
    ::testing::Values(DerivationCase{"MixedLength15", "", "root", "3d1219c7c4c54", "OrchidLanternCooperative",
                                     zor::kDefaultIvByte},
                      DerivationCase{"MixedLength16", "", "root", "3d1219c7c4c540",
                                     "OrchidLanternCooperative", zor::kDefaultIvByte},
                      DerivationCase{"MixedLength17", "", "root", "3d1219c7c4c5404",
                                     "OrchidLanternCooperative", zor::kDefaultIvByte},
                      DerivationCase{"OddUserName", "", "zovtest", "5000vWAh1ypgpsGm3Ac+qOK4c9DyWZWR",
                                     "OrchidLanternCooperative", zor::kDefaultIvByte},
                      DerivationCase{"SettingsReplaceTheBuiltInValues",
                                     "storeKeyConstant=ABCDEFGHIJKLMNOPQRSTUVWX\nstoreIvByte=0x00\n", "root",
                                     "serial", "ABCDEFGHIJKLMNOPQRSTUVWX", 0}),
    [](const ::testing::TestParamInfo<DerivationCase>& info) { return std::string(info.param.name); });

TEST(KeyDerivation, KeysHoldingZeroBytesAreKeptWholeAndDecrypt) {
  ScopedSettings settings("consoleUser=root\n");
  int withZero = 0;
  // Derives keys from up to 40 inputs until three of them hold a zero byte. Each such key must
  // still decipher a value, which shows no step cuts the key at its zero.
  for (int i = 0; i < 40 && withZero < 3; ++i) {
    CryptEngine engine(0, "");
    std::string key;
    ASSERT_TRUE(engine.generateKey("input-" + std::to_string(i), key));
    ASSERT_EQ(key.size(), 32u);
    if (key.find('\0') == std::string::npos) continue;
    ++withZero;
    const std::string stored =
        upperHex(evpCipher(EVP_aes_256_cbc(), key, zor::kDefaultIvByte, "secret value", true));
    // Mode 0 becomes 1, so decrypt deciphers instead of passing through.
    ASSERT_TRUE(engine.init(0, key));
    std::string plain;
    EXPECT_EQ(engine.decrypt(stored, plain), 0);
    EXPECT_EQ(plain, "secret value");
  }
  EXPECT_GT(withZero, 0) << "no derived key held a zero byte";
}

TEST(CryptEngineDecrypt, OpenSslCipherTextOfSeveralLengths) {
  ScopedSettings settings("consoleUser=root\n");
  // The key has a zero byte at index 16, showing that decrypt uses all 32 bytes.
  const std::string key = std::string("0123456789abcdef") + std::string(1, '\0') + "123456789ABCDEF";
  CryptEngine engine(0, "");
  ASSERT_TRUE(engine.init(0, key));
  for (const std::string plain :
       {"a", "exactly16bytes!!", "seventeen bytes!!", "user@example.org", "p'\"; --"}) {
    std::string out;
    EXPECT_EQ(
        engine.decrypt(upperHex(evpCipher(EVP_aes_256_cbc(), key, zor::kDefaultIvByte, plain, true)), out),
        0);
    EXPECT_EQ(out, plain);
  }
}

TEST(SpaceCryptEncrypt, OpenSslDecryptsIt) {
  SpaceCrypto::Crypt<CryptoPP::Rijndael> crypt;
  const std::string key(32, 'k');
  crypt.setPlainString("proxy password");
  crypt.setKey(key);
  const std::string hex = crypt.Encrypt();
  ASSERT_FALSE(crypt.error) << crypt.errorText;
  // The hex text is turned back into bytes before OpenSSL deciphers it with the default IV byte.
  std::string bytes(hex.size() / 2, '\0');
  SpaceCrypto::hexToChar(hex.data(), reinterpret_cast<uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  EXPECT_EQ(evpCipher(EVP_aes_256_cbc(), key, zor::kDefaultIvByte, bytes, false), "proxy password");
}

struct DecryptCase {
  const char* name;
  uint32_t initMode;  // 0: not initialised
  std::string key;
  std::string stored;
  int expected;
};

class CryptEngineDecryptCodes : public ::testing::TestWithParam<DecryptCase> {};

TEST_P(CryptEngineDecryptCodes, Table) {
  const DecryptCase& c = GetParam();
  ScopedSettings settings("consoleUser=root\n");
  CryptEngine engine(0, "");
  // Rows with initMode 0 leave the engine uninitialised.
  if (c.initMode != 0) {
    ASSERT_TRUE(engine.init(c.initMode, c.key));
  }
  std::string out = "untouched";
  EXPECT_EQ(engine.decrypt(c.stored, out), c.expected);
  // Pass-through copies the input; any other failure must leave out unchanged.
  if (c.expected == 6) {
    EXPECT_EQ(out, c.stored);
  } else if (c.expected != 0) {
    EXPECT_EQ(out, "untouched");
  }
}

// kKey32 is defined before kValid in this file, so it is built first during static initialisation.
const std::string kKey32(32, 'K');
const std::string kValid = upperHex(evpCipher(EVP_aes_256_cbc(), kKey32, zor::kDefaultIvByte, "v", true));
// Gives lower-case hex, which the engine refuses with 5.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Empty input gives 3 ahead of the initialisation check. Thirty hex characters make 15 bytes,
// short of a block. Keys of 8 and 40 bytes pass init but fail in deciphering, just like a wrong
// 32-byte key.
INSTANTIATE_TEST_SUITE_P(
    Codes, CryptEngineDecryptCodes,
    ::testing::Values(DecryptCase{"EmptyInputBeforeInit", 0, "", "", 3},
                      DecryptCase{"NotInitialised", 0, "", "00", 1},
                      DecryptCase{"PassThroughMode", 2, kKey32, "ABCD", 6},
                      DecryptCase{"LowerCaseHex", 1, kKey32, lower(kValid), 5},
                      DecryptCase{"NotWholeBlocks", 1, kKey32, kValid.substr(0, 30), 5},
                      DecryptCase{"EightByteKeyAcceptedThenRefusedByAes", 1, std::string(8, 'k'), kValid, 5},
                      DecryptCase{"FortyByteKeyAcceptedThenRefusedByAes", 1, std::string(40, 'k'), kValid, 5},
                      DecryptCase{"WrongKey", 1, std::string(32, 'W'), kValid, 5}),
    [](const ::testing::TestParamInfo<DecryptCase>& info) { return std::string(info.param.name); });

TEST(CryptEngineInit, EmptyKeyKeepsTheEnginesKeyOrDerivesTheDefault) {
  ScopedSettings settings("consoleUser=root\n");
  // The constructor's key survives init with an empty key.
  CryptEngine withKey(0, kKey32);
  ASSERT_TRUE(withKey.init(0, ""));
  std::string out;
  EXPECT_EQ(withKey.decrypt(kValid, out), 0);
  EXPECT_EQ(out, "v");

  CryptEngine withoutKey(0, "");
  ASSERT_TRUE(withoutKey.init(0, ""));
  std::string defaultKey;
  ASSERT_TRUE(withoutKey.generateDefaultKey(defaultKey));
  // Without any key, init derives the default key, which must match the oracle for the default
  // number, constant and IV byte.
  EXPECT_EQ(defaultKey, oracleKey(std::to_string(zor::kDefaultKeyNumber), "root", zor::kDefaultKeyConstant,
                                  zor::kDefaultIvByte));
  const std::string stored =
      upperHex(evpCipher(EVP_aes_256_cbc(), defaultKey, zor::kDefaultIvByte, "d", true));
  EXPECT_EQ(withoutKey.decrypt(stored, out), 0);
  EXPECT_EQ(out, "d");
}

TEST(GetHashStringForType, DigestsAndRefusals) {
  ScopedSettings settings("consoleUser=root\n");
  CryptEngine engine(0, "");
  std::string out;
  EXPECT_EQ(engine.getHashStringForType(1, "abc", out), 0);
  // These are the well-known SHA-256 and MD5 digests of "abc", in upper case.
  EXPECT_EQ(out, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(engine.getHashStringForType(3, "abc", out), 0);
  EXPECT_EQ(out, "900150983CD24FB0D6963F7D28E17F72");
  // Empty text is refused with 1.
  EXPECT_EQ(engine.getHashStringForType(1, "", out), 1);
}

}  // namespace
