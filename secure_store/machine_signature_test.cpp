// Checks the signature pieces against independent references. The signature digest is recomputed
// on OpenSSL's MD5 compression with byte-reversed words, and Base64 on EVP_EncodeBlock. A
// parameterised table builds fake machines under a temporary root, with network interfaces and a
// machine-id file. Each case generates the signature there and compares it with the expected input
// texts, digested and encoded by those references. Further tests cover Base64 vectors, hexDigitOf,
// the random form, and root and an unprivileged child reading the same signature. The define keeps
// OpenSSL's deprecated low-level MD5 calls compiling.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "secure_store/machine_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace {

using zov::testing::TempDir;
using zov::testing::writeFile;

// The signature digest rebuilt on OpenSSL's MD5 compression: every 4-byte group of the padded message
// reversed (so the little-endian load reads it big-endian), the two length words placed as numbers,
// the state written big-endian.
std::vector<uint8_t> oracleDigest(const std::string& text) {
  std::vector<uint8_t> padded(text.begin(), text.end());
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  for (size_t i = 0; i < padded.size(); i += 4)
    std::swap(padded[i], padded[i + 3]), std::swap(padded[i + 1], padded[i + 2]);
  // Appended after the swap, the length stays in little-endian byte order, which MD5_Transform
  // reads as two plain numbers, like words[14] and words[15] in MD5Final.
  const uint64_t bits = uint64_t{text.size()} * 8;
  for (int i = 0; i < 8; ++i) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  MD5_CTX context;
  MD5_Init(&context);
  // One compression per 64-byte block, starting from the state MD5_Init sets.
  for (size_t i = 0; i < padded.size(); i += 64) MD5_Transform(&context, padded.data() + i);
  std::vector<uint8_t> digest;
  for (uint32_t word : {context.A, context.B, context.C, context.D}) {
    for (int shift = 24; shift >= 0; shift -= 8) digest.push_back(static_cast<uint8_t>(word >> shift));
  }
  return digest;
}

std::string openSslBase64(const uint8_t* bytes, size_t length) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating zero: 16 bytes
  // need 4*6+1 = 25.
  std::vector<unsigned char> out(4 * ((length + 2) / 3) + 1);
  // The returned count leaves out the terminating zero.
  const int n = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

std::vector<uint8_t> signatureDigest(const std::string& text) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::vector<uint8_t> digest(16);
  MD5Final(&context, digest.data());
  return digest;
}

TEST(SignatureDigest, MatchesTheOracleOverEveryPaddingBoundaryAndDiffersFromMd5) {
  // Lengths 0 to 130 pass through every padding case: 55 (marker and length in one block), 56 to
  // 63 (an extra block), 64, 119, 120 and past two blocks.
  for (size_t length = 0; length <= 130; ++length) {
    std::string text;
    // (i*7)%90 keeps each character between '!' and 'z', so the text has no zero byte.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7) % 90);
    EXPECT_EQ(signatureDigest(text), oracleDigest(text)) << "length " << length;
    std::vector<uint8_t> standard(16);
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), standard.data());
    // The big-endian word load must give a different digest from standard MD5 at every length
    // tried.
    EXPECT_NE(signatureDigest(text), standard) << "length " << length;
  }
}

TEST(SignatureDigest, FedInPiecesGivesTheSameDigest) {
  const std::string text(200, 'q');
  MD5Context context;
  MD5Init(&context);
  // Pieces of 13 bytes (15 full ones and a last one of 5) straddle the 64-byte block edges,
  // exercising the partial block carried between calls.
  for (size_t i = 0; i < text.size(); i += 13) {
    MD5Update(&context, reinterpret_cast<const uint8_t*>(text.data() + i),
              std::min<size_t>(13, text.size() - i));
  }
  std::vector<uint8_t> digest(16);
  MD5Final(&context, digest.data());
  EXPECT_EQ(digest, oracleDigest(text));
}

TEST(Base64, RfcVectorsAndEmptyInput) {
  const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    std::string out;
    EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(plain), std::strlen(plain), out),
              static_cast<int>(std::strlen(encoded)));
    EXPECT_EQ(out, encoded);
  }
  // The stale text checks that out is cleared even when -1 is returned.
  std::string out = "stale";
  EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(""), 0, out), -1);
  EXPECT_EQ(out, "");
  // Sixteen bytes are five full groups and one leftover byte, hence 24 characters ending in "==",
  // the case every signature digest hits.
  const uint8_t sixteen[16] = {1, 2, 3};
  EXPECT_EQ(base64Encode(sixteen, 16, out), 24);
  EXPECT_EQ(out.substr(22), "==");
}

TEST(HexDigitOf, DigitsLettersAndOutOfRange) {
  EXPECT_EQ(hexDigitOf(5), '5');
  EXPECT_EQ(hexDigitOf(10), 'A');
  EXPECT_EQ(hexDigitOf(15), 'F');
  EXPECT_EQ(hexDigitOf(16), 'U');
}

// A fake machine: network interfaces under sys/class/net and a machine-id.
struct FakeInterface {
  std::string name;
  // Makes a device subfolder for the interface.
  bool physical;
  // Written to the interface's type file.
  int type;
  // Written to its addr_assign_type file.
  int assignType;
  // Written to its ifindex file; LowestIfindexOfTwoPhysical expects the physical interface with
  // the lowest one.
  int ifindex;
  // Written as given; the expected MAC text is lower case, so eth0's 02:FC:00:00:00:01 is expected
  // as 02fc00000001.
  std::string address;
};

struct SignatureCase {
  const char* name;
  std::vector<FakeInterface> interfaces;
  const char* machineId;       // null: no machine-id file
  const char* expectedMac;     // text digested for bytes 4-17 ("EmptyValue" when none)
  const char* expectedSerial;  // text digested for bytes 18-31; null with expectedMac null: random form
};

// Lays out sys/class/net/<name> with one newline-terminated file per attribute, plus
// etc/machine-id when the case has one, all under the temporary root.
void buildMachine(const TempDir& root, const SignatureCase& c) {
  for (const auto& nic : c.interfaces) {
    const std::string base = root / ("sys/class/net/" + nic.name);
    std::filesystem::create_directories(base);
    if (nic.physical) std::filesystem::create_directories(base + "/device");
    writeFile(base + "/type", std::to_string(nic.type) + "\n");
    writeFile(base + "/addr_assign_type", std::to_string(nic.assignType) + "\n");
    writeFile(base + "/ifindex", std::to_string(nic.ifindex) + "\n");
    writeFile(base + "/address", nic.address + "\n");
  }
  if (c.machineId != nullptr) {
    std::filesystem::create_directories(root / "etc");
    writeFile(root / "etc/machine-id", c.machineId);
  }
}

class MachineSignatureTable : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(MachineSignatureTable, ComesFromTheDocumentedSources) {
  const SignatureCase& c = GetParam();
  TempDir root("zov-machine");
  buildMachine(root, c);
  char signature[33];
  // Starts true so the random case proves the call sets it false.
  bool complete = true;
  ASSERT_TRUE(GenerateMachineSignature(signature, root.path(), &complete));
  EXPECT_EQ(signature[32], '\0');
  if (c.expectedSerial == nullptr) {
    EXPECT_FALSE(complete);
    EXPECT_EQ(std::string(signature, 4), "F000");
    for (int i = 4; i < 32; ++i) EXPECT_TRUE(signature[i] >= '0' && signature[i] <= '9') << signature;
    return;
  }
  // Recomputes one signature part from the expected text with the references: the first 14 of the
  // 24 Base64 characters of its digest.
  auto part = [](const std::string& text) {
    const auto digest = oracleDigest(text);
    return openSslBase64(digest.data(), digest.size()).substr(0, 14);
  };
  EXPECT_EQ(std::string(signature), "5000" + part(c.expectedMac) + part(c.expectedSerial));
  EXPECT_EQ(complete,
            std::string(c.expectedMac) != "EmptyValue" && std::string(c.expectedSerial) != "EmptyValue");
  // A second run without a `complete` pointer must give the same signature.
  char again[33];
  GenerateMachineSignature(again, root.path());
  EXPECT_STREQ(again, signature) << "the signature must not change between runs";
}

const FakeInterface kEth0{"eth0", true, 1, 0, 4, "02:FC:00:00:00:01"};
const FakeInterface kIfb{"ifb1", false, 1, 1, 9, "fa:9e:2e:8d:e2:8e"};
const FakeInterface kBridge{"docker0", false, 1, 0, 5, "02:42:ac:11:00:01"};
const FakeInterface kLoopback{"lo", false, 772, 0, 1, "00:00:00:00:00:00"};
const FakeInterface kRandomPhysical{"wlan0", true, 1, 3, 2, "9a:00:00:00:00:07"};
const FakeInterface kSecondPhysical{"eth1", true, 1, 0, 3, "00:11:22:33:44:55"};
const FakeInterface kWifiPermanent{"wlp2s0", true, 1, 0, 7, "aa:bb:cc:dd:ee:ff"};
constexpr const char* kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
// The first 23 characters of kMachineId, the serial text the table expects when that machine-id
// file is present.
constexpr const char* kSerial = "3d1219c7c4c5404aaa1f6d2";

// Expected outcomes: eth0 wins over the virtual, bridge and loopback interfaces. Of three physical
// ones the lowest ifindex wins (eth1, 3). wlan0 with addr_assign_type 3, next to ifb1, gives no
// MAC. Blanks around the serial are trimmed, and a blank machine-id counts as missing. With no
// usable MAC and no machine-id, the random form is expected.
INSTANTIATE_TEST_SUITE_P(
    Machines, MachineSignatureTable,
    ::testing::Values(
        SignatureCase{"PhysicalEthernetAmongVirtualOnes",
                      {kEth0, kIfb, kBridge, kLoopback},
                      kMachineId,
                      "02fc00000001",
                      kSerial},
        SignatureCase{"LowestIfindexOfTwoPhysical",
                      {kWifiPermanent, kSecondPhysical, kEth0},
                      kMachineId,
                      "001122334455",
                      kSerial},
        SignatureCase{
            "RandomisedAddressIsNotUsed", {kRandomPhysical, kIfb}, kMachineId, "EmptyValue", kSerial},
        SignatureCase{"SerialMissing", {kEth0}, nullptr, "02fc00000001", "EmptyValue"},
        SignatureCase{"SerialWithBlanksIsTrimmed", {kEth0}, "  ABC-123 \n", "02fc00000001", "ABC-123"},
        SignatureCase{"BlankSerialCountsAsMissing", {kEth0}, "   \n", "02fc00000001", "EmptyValue"},
        SignatureCase{"EverythingMissing", {kIfb, kLoopback}, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// Only the prefix and the length are checked here; the table's last case checks that the rest are
// digits.
TEST(MachineSignature, RandomFormIsDigitsOnly) {
  char signature[33];
  makeRandomSignature(signature);
  EXPECT_EQ(std::string(signature, 4), "F000");
  EXPECT_EQ(std::strlen(signature), 32u);
}

TEST(MachineSignature, RootAndAnUnprivilegedUserReadTheSameSignature) {
  // Skipped unless running as root.
  ZOV_REQUIRE(::geteuid() == 0, "needs root to drop to another user");
  char asRoot[33];
  GenerateMachineSignature(asRoot);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    char asUser[33] = {};
    // The child drops to group and then user 65534, group first while it still may; if either
    // fails it sends the zero-filled buffer and the comparison fails.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) GenerateMachineSignature(asUser);
    (void)!::write(pipeFds[1], asUser, sizeof asUser);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char fromChild[33] = {};
  // The child always writes all 33 bytes, so a shorter read means it ended before writing.
  ASSERT_EQ(::read(pipeFds[0], fromChild, sizeof fromChild), static_cast<ssize_t>(sizeof fromChild));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_STREQ(fromChild, asRoot);
}

}  // namespace
