/*
 * Tests the signature checks end to end. A suite fixture builds a real root, intermediate and
 * code-signing leaf once, plus an impostor hierarchy with identical names but its own keys.
 * Fixture libraries are copied and signed with the signing script, and each test points the trust
 * anchor setting at the real root. The tests then check the authorities text, the many ways a file
 * must be refused, loading only the verified bytes, thread use, and the two text helpers.
 */
#include "foundation/codesign/code_signature.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/codesign/appended_signature.h"
#include "foundation/codesign/verified_library.h"
#include "testing/services/run_command.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::CertificateFiles;
using zov::testing::CertificateRequest;
using zov::testing::readFile;
using zov::testing::runCommand;
using zov::testing::runCommandOrThrow;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::TestCertificateAuthority;
using zov::testing::writeFile;

constexpr const char* kLeafName = "Tavix Systems, Inc. Installer";
constexpr const char* kIntermediateName = "Tavix Code Signing CA";
constexpr const char* kRootName = "Tavix Root CA";
// Leaf first and root last, joined by the separator, which is the order verify reports the chain
// in.
const std::string kExpectedChain = std::string(kLeafName) + "{|}" + kIntermediateName + "{|}" + kRootName;

std::string sourceDir() {
  // Falls back to the working directory, so the signing script path resolves only when the tests
  // run from the source root or the variable is set.
  const char* dir = std::getenv("ZOV_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// The default usage gives a leaf that verify accepts. The refusal cases pass "serverAuth" or an
// empty usage to make leaves that must be rejected.
CertificateRequest codeSigning(const std::string& subject, const std::string& usage = "codeSigning") {
  CertificateRequest request;
  request.subject = subject;
  request.extendedKeyUsage = usage;
  request.keyUsage = "critical,digitalSignature";
  return request;
}

// The maker's authorities, and an impostor's with the same names, made once for all tests.
class CodeSignature : public ::testing::Test {
 public:
  // Runs once before any fixture is constructed, so root_ already exists when each test's
  // settings_ reads its certificate path.
  static void SetUpTestSuite() {
    root_ = std::make_unique<TestCertificateAuthority>(std::string("/O=Tavix Systems Incorporated/CN=") +
                                                       kRootName);
    intermediate_ =
        root_->issueIntermediate(std::string("/O=Tavix Systems Incorporated/CN=") + kIntermediateName);
    leaf_ = intermediate_->issue("leaf", codeSigning(std::string("/O=Tavix Systems, Inc./CN=") + kLeafName));
    // The impostor names match the real ones exactly, so only the keys differ; a check that
    // compared names alone would accept its signatures.
    impostorRoot_ = std::make_unique<TestCertificateAuthority>(
        std::string("/O=Tavix Systems Incorporated/CN=") + kRootName);
    impostorIntermediate_ = impostorRoot_->issueIntermediate(
        std::string("/O=Tavix Systems Incorporated/CN=") + kIntermediateName);
    impostorLeaf_ = impostorIntermediate_->issue(
        "leaf", codeSigning(std::string("/O=Tavix Systems, Inc./CN=") + kLeafName));
  }
  static void TearDownTestSuite() {
    impostorIntermediate_.reset();
    impostorRoot_.reset();
    intermediate_.reset();
    root_.reset();
  }

  // A copy of a fixture library at `path`.
  static std::string copyLibrary(const char* library, const std::string& path) {
    // Mode 0755 keeps the copy loadable like the original fixture.
    writeFile(path, readFile(library), 0755);
    return path;
  }
  static void sign(const std::string& path, const CertificateFiles& signer, const std::string& chain) {
    std::vector<std::string> argv{"/bin/bash", sourceDir() + "/scripts/sign-library.sh", path,
                                  signer.certificate, signer.key};
    // An empty chain leaves the intermediates out of the signature, which the IntermediateLeftOut
    // case relies on.
    if (!chain.empty()) argv.push_back(chain);
    runCommandOrThrow(argv);
  }
  // Signs with the real leaf and includes the intermediate, so the result verifies under the
  // fixture's anchor.
  static std::string signedCopy(const TempDir& dir, const char* library = ZOV_FIXTURE_LIBRARY_42) {
    std::string path = copyLibrary(library, dir / "lib.so");
    sign(path, leaf_, intermediate_->intermediatesPath());
    return path;
  }

  // Built per test from the root made in SetUpTestSuite; it points verification at the real root
  // only.
  ScopedSettings settings_{std::string("signingTrustAnchor = ") + root_->rootCertificatePath() + "\n"};

  static inline std::unique_ptr<TestCertificateAuthority> root_;
  static inline std::unique_ptr<TestCertificateAuthority> intermediate_;
  static inline CertificateFiles leaf_;
  static inline std::unique_ptr<TestCertificateAuthority> impostorRoot_;
  static inline std::unique_ptr<TestCertificateAuthority> impostorIntermediate_;
  static inline CertificateFiles impostorLeaf_;
};

TEST_F(CodeSignature, SignedLibraryYieldsItsChainLeafFirst) {
  TempDir dir;
  std::string path = signedCopy(dir);
  std::string authorities = "stale";
  // isUnsigned must drop the "stale" text before filling it, so equality with the exact chain
  // shows the clear happened.
  EXPECT_FALSE(isUnsigned(path, authorities));
  EXPECT_EQ(authorities, kExpectedChain);
  EXPECT_TRUE(isSignedByMaker(authorities));
  std::string appended = "first";
  // A non-empty text gets the separator first: "first" plus "{|}" plus the chain.
  getCodeSignAuthorities(path, appended);
  EXPECT_EQ(appended, "first{|}" + kExpectedChain);
}

TEST_F(CodeSignature, SigningTwiceKeepsOneSignature) {
  TempDir dir;
  std::string path = signedCopy(dir);
  std::string once = readFile(path);
  // Signing an already signed file must replace its trailer rather than stack a second one.
  sign(path, leaf_, intermediate_->intermediatesPath());
  std::string twice = readFile(path);
  std::string_view contentOnce, contentTwice, signature;
  ASSERT_TRUE(AppendedSignature::split(once, contentOnce, signature));
  ASSERT_TRUE(AppendedSignature::split(twice, contentTwice, signature));
  EXPECT_EQ(contentOnce, contentTwice);
  // Both splits yield exactly the unsigned fixture bytes, so nothing of the first signature stayed
  // in the content.
  EXPECT_EQ(contentTwice, readFile(ZOV_FIXTURE_LIBRARY_42));
  std::string authorities;
  EXPECT_FALSE(isUnsigned(path, authorities));
}

TEST_F(CodeSignature, MissingPathLeavesTheTextAlone) {
  TempDir dir;
  std::string authorities = "kept";
  getCodeSignAuthorities(dir / "absent.so", authorities);
  EXPECT_EQ(authorities, "kept");
  // isUnsigned clears the text even though nothing is found, so "kept" becomes empty.
  EXPECT_TRUE(isUnsigned(dir / "absent.so", authorities));
  EXPECT_EQ(authorities, "");
}

// Every way a file can fail to be the maker's signed library ends with no authorities at all.
struct UnverifiableCase {
  const char* name;
  // Makes the file to check in `dir` and returns its path.
  std::function<std::string(const TempDir& dir)> make;
};

void PrintTo(const UnverifiableCase& c, std::ostream* os) { *os << c.name; }

class CodeSignatureRefuses : public CodeSignature, public ::testing::WithParamInterface<UnverifiableCase> {
 public:
  // XOR with 0x01 flips the lowest bit, so the byte always changes.
  static std::string flipByte(const std::string& path, size_t offset) {
    std::string bytes = readFile(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    writeFile(path, bytes, 0755);
    return path;
  }
  // Cuts the last `bytesOff` bytes; with 3 the trailer's magic is incomplete and split fails.
  static std::string truncate(const std::string& path, size_t bytesOff) {
    std::string bytes = readFile(path);
    writeFile(path, bytes.substr(0, bytes.size() - bytesOff), 0755);
    return path;
  }
};

TEST_P(CodeSignatureRefuses, WithNoAuthorities) {
  TempDir dir;
  // Each case builds its own file in a fresh folder, so the cases share no files.
  std::string path = GetParam().make(dir);
  std::string authorities = "stale";
  EXPECT_TRUE(isUnsigned(path, authorities));
  EXPECT_EQ(authorities, "");
  EXPECT_FALSE(isSignedByMaker(authorities));
  std::string error;
  // VerifiedLibrary must refuse the same files and give a reason, so the loader and the
  // authorities check cannot disagree.
  EXPECT_EQ(VerifiedLibrary::verify(path, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CodeSignatureRefuses,
    ::testing::Values(
        UnverifiableCase{"Unsigned",
                         [](const TempDir& dir) {
                           return CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
                         }},
        UnverifiableCase{"OneByteChangedInTheCode",
                         [](const TempDir& dir) {
                           // Offset 600 lies in the library content, so the signature no longer
                           // covers the bytes.
                           return CodeSignatureRefuses::flipByte(CodeSignature::signedCopy(dir), 600);
                         }},
        UnverifiableCase{"OneByteChangedInTheSignature",
                         [](const TempDir& dir) {
                           std::string path = CodeSignature::signedCopy(dir);
                           std::string bytes = readFile(path);
                           // The trailer is 12 bytes (4 of length, 8 of magic), so 40 from the end
                           // is 28 bytes before the length field, inside the DER.
                           return CodeSignatureRefuses::flipByte(path, bytes.size() - 40);
                         }},
        UnverifiableCase{"TruncatedTrailer",
                         [](const TempDir& dir) {
                           return CodeSignatureRefuses::truncate(CodeSignature::signedCopy(dir), 3);
                         }},
        UnverifiableCase{"LengthPointsBeforeTheFile",
                         [](const TempDir& dir) {
                           std::string path = CodeSignature::signedCopy(dir);
                           std::string bytes = readFile(path);
                           // The byte 12 from the end is the high byte of the big-endian length,
                           // so the length becomes at least 0x7f000000, far more than the file
                           // holds.
                           bytes[bytes.size() - 12] = '\x7f';
                           writeFile(path, bytes, 0755);
                           return path;
                         }},
        UnverifiableCase{"GarbageSignature",
                         [](const TempDir& dir) {
                           std::string bytes = readFile(ZOV_FIXTURE_LIBRARY_42);
                           // A well-formed trailer whose length, 0x40 = 64, frames exactly the 64
                           // 'x' bytes, so split succeeds and only the CMS parsing can fail.
                           bytes += std::string(64, 'x') + std::string("\0\0\0\x40", 4) + "ZOVSIG01";
                           writeFile(dir / "lib.so", bytes, 0755);
                           return dir / "lib.so";
                         }},
        UnverifiableCase{"ImpostorCaWithTheMakersNames",
                         [](const TempDir& dir) {
                           // The impostor chain verifies against its own root but not against the
                           // real root the settings name.
                           std::string path =
                               CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
                           CodeSignature::sign(path, CodeSignature::impostorLeaf_,
                                               CodeSignature::impostorIntermediate_->intermediatesPath());
                           return path;
                         }},
        UnverifiableCase{
            "SelfSignedLeafWithTheMakersName",
            [](const TempDir& dir) {
              // The leaf carries the maker's leaf name but is its own issuer, so no chain reaches
              // the anchor.
              TestCertificateAuthority self(std::string("/O=Tavix Systems, Inc./CN=") + kLeafName);
              std::string path = CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
              CodeSignature::sign(path, CertificateFiles{self.certificatePath(), self.keyPath(), ""}, "");
              return path;
            }},
        UnverifiableCase{"IntermediateLeftOut",
                         [](const TempDir& dir) {
                           std::string path =
                               CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
                           // Without the intermediate in the signature, the chain from leaf to
                           // root cannot be completed.
                           CodeSignature::sign(path, CodeSignature::leaf_, "");
                           return path;
                         }},
        UnverifiableCase{
            "LeafForServersOnly",
            [](const TempDir& dir) {
              // Issued by the real intermediate with only "serverAuth", so the chain is good and
              // only the usage is wrong.
              CertificateFiles server =
                  CodeSignature::intermediate_->issue("server-leaf", codeSigning(kLeafName, "serverAuth"));
              std::string path = CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
              CodeSignature::sign(path, server, CodeSignature::intermediate_->intermediatesPath());
              return path;
            }},
        UnverifiableCase{"LeafWithoutExtendedKeyUsage",
                         [](const TempDir& dir) {
                           CertificateFiles plain =
                               CodeSignature::intermediate_->issue("plain-leaf", codeSigning(kLeafName, ""));
                           std::string path =
                               CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
                           CodeSignature::sign(path, plain,
                                               CodeSignature::intermediate_->intermediatesPath());
                           return path;
                         }},
        UnverifiableCase{
            "ExpiredLeaf",
            [](const TempDir& dir) {
              CertificateRequest request = codeSigning(kLeafName);
              // The validity window ended a day before the check runs.
              request.notBefore = std::chrono::hours(-48);
              request.notAfter = std::chrono::hours(-24);
              CertificateFiles expired = CodeSignature::intermediate_->issue("expired-leaf", request);
              std::string path = CodeSignature::copyLibrary(ZOV_FIXTURE_LIBRARY_42, dir / "lib.so");
              CodeSignature::sign(path, expired, CodeSignature::intermediate_->intermediatesPath());
              return path;
            }},
        UnverifiableCase{"SignatureOfAnotherLibrary",
                         [](const TempDir& dir) {
                           TempDir other;
                           // Keeps everything after the signed content of the other library, that
                           // is DER, length and magic, and appends it to this library: a valid
                           // signature by the real leaf over different bytes.
                           std::string donor =
                               readFile(CodeSignature::signedCopy(other, ZOV_FIXTURE_LIBRARY_7));
                           std::string_view content, signature;
                           AppendedSignature::split(donor, content, signature);
                           std::string bytes =
                               readFile(ZOV_FIXTURE_LIBRARY_42) + std::string(donor.substr(content.size()));
                           writeFile(dir / "lib.so", bytes, 0755);
                           return dir / "lib.so";
                         }},
        UnverifiableCase{"NotARegularFile",
                         [](const TempDir& dir) {
                           // readFile must refuse a FIFO instead of blocking on it.
                           mkfifo((dir / "fifo").c_str(), 0600);
                           return dir / "fifo";
                         }}),
    [](const ::testing::TestParamInfo<UnverifiableCase>& info) { return std::string(info.param.name); });

TEST_F(CodeSignature, NoAuthoritiesWithoutAUsableTrustAnchor) {
  TempDir dir;
  std::string path = signedCopy(dir);
  writeFile(dir / "empty.pem", "");
  // An absent anchor file, an empty PEM file and the impostor root each leave no usable anchor for
  // the real chain.
  for (const std::string& anchor :
       {dir / "absent.pem", dir / "empty.pem", impostorRoot_->rootCertificatePath()}) {
    // Overrides the fixture's anchor for this iteration only.
    ScopedSettings other("signingTrustAnchor = " + anchor + "\n");
    std::string authorities;
    EXPECT_TRUE(isUnsigned(path, authorities)) << anchor;
  }
}

using AnswerFunction = int (*)();

int answerOf(void* handle) {
  auto answer = reinterpret_cast<AnswerFunction>(dlsym(handle, "zov_fixture_answer"));
  // -1 when the symbol is missing, a value neither fixture returns.
  return answer != nullptr ? answer() : -1;
}

TEST_F(CodeSignature, LoadsExactlyTheVerifiedBytes) {
  TempDir dir;
  std::string path = signedCopy(dir, ZOV_FIXTURE_LIBRARY_42);
  std::string error;
  std::unique_ptr<VerifiedLibrary> library = VerifiedLibrary::verify(path, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->authorities(), kExpectedChain);
  EXPECT_EQ(library->path(), path);

  // The file is replaced by another signed library after the check, then written over in place.
  TempDir other;
  std::string replacement = signedCopy(other, ZOV_FIXTURE_LIBRARY_7);
  // The path now holds a different signed library, after verify already ran.
  ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
  // Then the file is overwritten in place with unsigned bytes, so both replacement and in-place
  // change are covered.
  writeFile(path, readFile(ZOV_FIXTURE_LIBRARY_7), 0755);

  // The answer must still be 42, because load opens the sealed copy made during verify and never
  // the file on disk.
  void* handle = library->load(RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_EQ(answerOf(handle), 42);
  // A second load from the same object must give the verified library again.
  void* again = library->load(RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(answerOf(again), 42);
  dlclose(again);
  dlclose(handle);

  // The new file is a library of its own, verified and loaded on its own.
  writeFile(path, readFile(ZOV_FIXTURE_LIBRARY_7), 0755);
  // After signing, the new bytes are verified on their own and load as 7, so nothing of the
  // earlier check carries over.
  sign(path, leaf_, intermediate_->intermediatesPath());
  std::unique_ptr<VerifiedLibrary> seven = VerifiedLibrary::verify(path, &error);
  ASSERT_NE(seven, nullptr) << error;
  void* sevenHandle = seven->load(RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(sevenHandle, nullptr) << error;
  EXPECT_EQ(answerOf(sevenHandle), 7);
  dlclose(sevenHandle);
}

// The loader knows a library by the name it was opened under. The first library stays loaded after
// its verified copy is gone; the second copy, which may get the same descriptor number, must still be
// loaded as itself and not be taken for the first.
TEST_F(CodeSignature, LibraryLoadedAfterAnotherThatStaysLoadedIsItself) {
  TempDir dir;
  const std::string fortyTwo = signedCopy(dir, ZOV_FIXTURE_LIBRARY_42);
  std::string error;
  std::unique_ptr<VerifiedLibrary> first = VerifiedLibrary::verify(fortyTwo, &error);
  ASSERT_NE(first, nullptr) << error;
  void* firstHandle = first->load(RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(firstHandle, nullptr) << error;
  // Destroying the object drops its sealed copy while the handle stays loaded, which lets the next
  // sealed copy reuse the descriptor number.
  first.reset();

  TempDir other;
  const std::string seven = signedCopy(other, ZOV_FIXTURE_LIBRARY_7);
  std::unique_ptr<VerifiedLibrary> second = VerifiedLibrary::verify(seven, &error);
  ASSERT_NE(second, nullptr) << error;
  void* secondHandle = second->load(RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(secondHandle, nullptr) << error;
  EXPECT_EQ(answerOf(secondHandle), 7);
  // The first handle still answers 42, so the two loads stayed separate libraries.
  EXPECT_EQ(answerOf(firstHandle), 42);
  dlclose(secondHandle);
  dlclose(firstHandle);
}

TEST_F(CodeSignature, ChecksFromSeveralThreads) {
  TempDir dir;
  std::string path = signedCopy(dir);
  std::vector<std::thread> threads;
  // Each thread writes only its own counter, and the counters are read only after every join, so
  // they need no lock.
  std::vector<int> good(4, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string authorities;
        good[t] += !isUnsigned(path, authorities) && authorities == kExpectedChain;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads each count five successful checks.
  for (int count : good) EXPECT_EQ(count, 5);
}

struct MakerCase {
  const char* name;
  const char* authorities;
  bool maker;
};

void PrintTo(const MakerCase& c, std::ostream* os) { *os << c.name; }

class MakerName : public ::testing::TestWithParam<MakerCase> {};

TEST_P(MakerName, IsFoundInTheAuthorities) {
  EXPECT_EQ(isSignedByMaker(GetParam().authorities), GetParam().maker);
}

// Matching lowers ASCII, removes "," and "." and keeps spaces, so "TavixSystems Inc" misses and a
// name missing its suffix does not match.
INSTANTIATE_TEST_SUITE_P(
    Texts, MakerName,
    ::testing::Values(MakerCase{"ShortFormWithPunctuation",
                                "Installer: Tavix Systems, Inc.{|}Code Signing CA{|}Root CA", true},
                      MakerCase{"LegalNameUpperCase", "TAVIX SYSTEMS INCORPORATED", true},
                      MakerCase{"MixedCase", "tAvIx SyStEmS iNc", true},
                      MakerCase{"OtherMaker", "Other Inc", false},
                      MakerCase{"PartOfTheName", "Tavix Systems", false}, MakerCase{"Empty", "", false},
                      MakerCase{"NoSpace", "TavixSystems Inc", false}),
    [](const ::testing::TestParamInfo<MakerCase>& info) { return std::string(info.param.name); });

struct ReplaceCase {
  const char* name;
  const char* text;
  const char* search;
  const char* replacement;
  const char* result;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceAll : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAll, ReplacesLeftToRight) {
  std::string text = GetParam().text;
  replaceAll(text, GetParam().search, GetParam().replacement);
  EXPECT_EQ(text, GetParam().result);
}

// "Overlapping" shows the left-to-right resume: "aaaa" matches at 0 giving "baa", the search
// resumes at 1, matches again and gives "bb".
INSTANTIATE_TEST_SUITE_P(
    Texts, ReplaceAll,
    ::testing::Values(ReplaceCase{"ReplacementHoldsTheSearch", "aba", "a", "aa", "aabaa"},
                      ReplaceCase{"Removal", "T.a,v.", ".", "", "Ta,v"},
                      ReplaceCase{"NoMatch", "abc", "x", "y", "abc"},
                      ReplaceCase{"EmptySearchChangesNothing", "abc", "", "y", "abc"},
                      ReplaceCase{"Overlapping", "aaaa", "aa", "b", "bb"}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
