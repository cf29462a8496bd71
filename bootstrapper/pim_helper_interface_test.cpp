// The installer-engine interface with real libraries: demo engines built by the project, signed (or
// not) at test time, loaded only after their signature verified.

#include "bootstrapper/pim_helper_interface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "bootstrapper/tests/core_test_support.h"
#include "foundation/codesign/verified_library.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

// How many sealed engine copies this process has mapped (distinct memfd inodes).
size_t mappedEngines() {
  // Each library maps several segments that share one inode, so a set of inodes counts copies
  // rather than segments. Anonymous lines have no path field and are skipped.
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> inodes;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device, inode, path;
    fields >> address >> permissions >> offset >> device >> inode >> path;
    // rfind starting at position 0 works as a prefix test.
    if (path.rfind("/memfd:zov-sealed-library", 0) == 0) inodes.insert(inode);
  }
  return inodes.size();
}

class PimHelperTest : public ::testing::Test {
 protected:
  // The settings point the signature check at the maker's root certificate and rootPrefix at a
  // folder in the temp dir. The singleton is reset so that no engine bound by another test is
  // still in place.
  void SetUp() override {
    settings_.emplace("signingTrustAnchor = " + SigningAuthorities::shared().maker.rootCertificatePath() +
                      "\nrootPrefix = " + (dir_ / "root") + "\n");
    PIMHelperInterface::getInstance()->reset();
  }
  // Resetting again keeps the process-wide binding from carrying over into the next test.
  void TearDown() override { PIMHelperInterface::getInstance()->reset(); }

  // A copy of `built` at `path` (folders made), signed by `signer` unless null.
  static std::string engineAt(const std::string& path, const CertificateFiles* signer,
                              const char* built = ZOV_DEMO_ENGINE) {
    fs::create_directories(fs::path(path).parent_path());
    // Mode 0755 keeps the copy loadable, and signing after the write makes the signature cover
    // exactly these bytes.
    writeFile(path, readFile(built), 0755);
    if (signer != nullptr) signFile(path, *signer);
    return path;
  }
  const CertificateFiles* maker() const { return &SigningAuthorities::shared().makerSigner; }

  TempDir dir_{"zov-pim-helper"};
  std::optional<ScopedSettings> settings_;
};

TEST_F(PimHelperTest, SignedEngineBindsAllFourEntryPoints) {
  PIMHelperInterface* helper = PIMHelperInterface::getInstance();
  ASSERT_TRUE(helper->bindFunctions(engineAt(dir_ / "a/TavixPIM.dylib", maker())));
  EXPECT_NE(helper->pim_startWorkflow.load(), nullptr);
  EXPECT_NE(helper->pim_getInstallStatus.load(), nullptr);
  EXPECT_NE(helper->pim_freeString.load(), nullptr);
  EXPECT_NE(helper->pim_getInstalledPackagesInfo.load(), nullptr);
  // A null pim_startWorkflow afterwards shows that reset clears the entry points as well as the
  // library.
  helper->reset();
  EXPECT_EQ(helper->pim_startWorkflow.load(), nullptr);
}

// sign chooses whether the copy is signed at all, and lookAlike, when signed, picks the look-alike
// authority instead of the maker.
struct RefusedCase {
  const char* name;
  bool sign;
  bool lookAlike;
};

// Gives readable case names in failure messages instead of the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class UnverifiedEngine : public PimHelperTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UnverifiedEngine, IsNeverLoaded) {
  const RefusedCase& c = GetParam();
  // The count is taken before the engine file exists, so any mapping done by the refused bind
  // would raise it.
  const size_t before = mappedEngines();
  const CertificateFiles* signer = !c.sign       ? nullptr
                                   : c.lookAlike ? &SigningAuthorities::shared().lookAlikeSigner
                                                 : maker();
  const std::string engine = engineAt(dir_ / "x/TavixPIM.dylib", signer);
  // This is the third case: signed by the maker and then altered.
  if (!c.lookAlike && c.sign) {
    // Signed, then changed: the signature no longer covers the bytes.
    std::fstream file(engine, std::ios::in | std::ios::out | std::ios::binary);
    // One byte is overwritten in place, so the file keeps its length.
    file.seekp(4096);
    file.put('\x5a');
  }
  EXPECT_FALSE(PIMHelperInterface::getInstance()->bindFunctions(engine));
  EXPECT_EQ(PIMHelperInterface::getInstance()->pim_startWorkflow.load(), nullptr);
  EXPECT_EQ(mappedEngines(), before) << "nothing of the library was mapped";
}

// The name lambda turns each case into the test-name suffix, for example
// Engines/UnverifiedEngine.IsNeverLoaded/Unsigned.
INSTANTIATE_TEST_SUITE_P(Engines, UnverifiedEngine,
                         ::testing::Values(RefusedCase{"Unsigned", false, false},
                                           RefusedCase{"SignedByALookAlikeAuthority", true, true},
                                           RefusedCase{"ChangedAfterSigning", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PimHelperTest, SecondBindingKeepsTheFirstLibrary) {
  PIMHelperInterface* helper = PIMHelperInterface::getInstance();
  ASSERT_TRUE(helper->bindFunctions(engineAt(dir_ / "first/TavixPIM.dylib", maker())));
  auto first = helper->pim_startWorkflow.load();
  // The second engine is signed and valid, yet the entry point stays the one from the first
  // library.
  EXPECT_TRUE(helper->bindFunctions(engineAt(dir_ / "second/TavixPIM.dylib", maker())));
  EXPECT_EQ(helper->pim_startWorkflow.load(), first);
  // A path with no file still succeeds, because a handle is already held and every entry point is
  // resolved.
  EXPECT_TRUE(helper->bindFunctions(dir_ / "missing/TavixPIM.dylib")) << "the path is not looked at again";
}

TEST_F(PimHelperTest, EngineWithoutInstalledPackagesLeavesTheLaterEntryPointsUnresolved) {
  PIMHelperInterface* helper = PIMHelperInterface::getInstance();
  // This variant lacks pim_getInstalledPackagesInfo, so resolution stops right after
  // pim_startWorkflow, and the two entry points resolved later stay null as well.
  EXPECT_FALSE(
      helper->bindFunctions(engineAt(dir_ / "n/TavixPIM.dylib", maker(), ZOV_DEMO_ENGINE_NO_PACKAGES)));
  EXPECT_NE(helper->pim_startWorkflow.load(), nullptr);
  EXPECT_EQ(helper->pim_getInstalledPackagesInfo.load(), nullptr);
  EXPECT_EQ(helper->pim_getInstallStatus.load(), nullptr);
  EXPECT_EQ(helper->pim_freeString.load(), nullptr);
}

// The signature check hands its verified copy to the load: what is mapped is what was checked, even when
// the file changed in between, and a copy checked for another path is never used.
TEST_F(PimHelperTest, KeptVerifiedLibraryIsWhatTheBindingOfItsPathMaps) {
  PIMHelperInterface* helper = PIMHelperInterface::getInstance();
  const std::string engine = engineAt(dir_ / "k/TavixPIM.dylib", maker());
  // The copy is verified while the file is still signed, and it is handed over before the file is
  // replaced.
  helper->keepVerified(qubo::VerifiedLibrary::verify(engine));
  engineAt(engine, nullptr);  // replaced by an unsigned copy after the check
  // Success means the kept bytes were mapped, since a fresh check of the now unsigned file would
  // have failed.
  EXPECT_TRUE(helper->bindFunctions(engine));
  EXPECT_NE(helper->pim_startWorkflow.load(), nullptr);
}

TEST_F(PimHelperTest, KeptVerifiedLibraryOfAnotherPathIsNotUsed) {
  PIMHelperInterface* helper = PIMHelperInterface::getInstance();
  const size_t before = mappedEngines();
  helper->keepVerified(qubo::VerifiedLibrary::verify(engineAt(dir_ / "checked/TavixPIM.dylib", maker())));
  // The kept copy belongs to checked/, so it is ignored here; the unsigned other/ file is checked
  // on its own and refused.
  EXPECT_FALSE(helper->bindFunctions(engineAt(dir_ / "other/TavixPIM.dylib", nullptr)));
  EXPECT_EQ(helper->pim_startWorkflow.load(), nullptr);
  EXPECT_EQ(mappedEngines(), before);
}

class InstalledPackagesQuery : public PimHelperTest {
 protected:
  // An installed product at `folder` whose engine records `xml` (engine layout `core`: "Core" or "core").
  void installProduct(const std::string& folder, const std::string& core, const std::string& xml,
                      bool signedEngine = true) {
    engineAt(folder + "/" + core + "/TavixPIM.dylib", signedEngine ? maker() : nullptr);
    writeFile(folder + "/" + core + "/installed_packages.xml", xml);
  }
  std::string product() const { return dir_ / "root/opt/Tavix Nimbrel"; }
  std::string manager() const { return dir_ / "root/opt/Portivo"; }

  // A one-package product list, used both as the engine's recorded XML and as the expected output.
  const std::string clientList_ =
      "<?xml version=\"1.0\"?>\n<package_installation_info><installed_package_element><packageid>NXDC</"
      "packageid><name>NXDC</name><target_location>/x</target_location><version>2.0</version></"
      "installed_package_element></package_installation_info>";
};

TEST_F(InstalledPackagesQuery, TextAfterTheRootIsCut) {
  // Everything after the closing root tag, here a comment and stray text, must be kept out of the
  // result.
  installProduct(product(), "Core", clientList_ + "\n<!-- trailing -->garbage");
  // Starting with a non-empty text shows that a successful query replaces it rather than appending
  // to it.
  std::string text = "before";
  ASSERT_TRUE(getInstalledPackagesInfoFromPIM(product(), text, false));
  EXPECT_EQ(text, clientList_);
}

TEST_F(InstalledPackagesQuery, MergedListCarriesTheManagersPackagesBeforeTheClosingTag) {
  installProduct(product(), "Core", clientList_);
  const std::string managerElement =
      "<installed_package_element><packageid>P</packageid><name>PTV</name><target_location>/m</"
      "target_location><version>1.0</version></installed_package_element>";
  installProduct(
      manager(), "core",
      "<?xml version=\"1.0\"?><package_installation_info>" + managerElement + "</package_installation_info>");
  std::string text;
  ASSERT_TRUE(getInstalledPackagesInfoFromPIM(product(), text, true));
  // The expected text is the client list up to its closing root tag, then the manager's element
  // wrapped in the merged element, then the closing root tag.
  const size_t close = clientList_.find("</package_installation_info>");
  EXPECT_EQ(text, clientList_.substr(0, close) + "<NXDC_Package_Installation_Info>" + managerElement +
                      "</NXDC_Package_Installation_Info></package_installation_info>");
}

TEST_F(InstalledPackagesQuery, MergedQueryWithoutManagerFailsAndLeavesTheText) {
  // No manager is installed, so the merged query fails even though the product's engine answers.
  installProduct(product(), "Core", clientList_);
  std::string text = "kept";
  EXPECT_FALSE(getInstalledPackagesInfoFromPIM(product(), text, true));
  EXPECT_EQ(text, "kept");
}

TEST_F(InstalledPackagesQuery, UnsignedInstalledEngineIsNotAsked) {
  installProduct(product(), "Core", clientList_, false);
  const size_t before = mappedEngines();
  std::string text = "kept";
  EXPECT_FALSE(getInstalledPackagesInfoFromPIM(product(), text, false));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(mappedEngines(), before);
}

TEST_F(InstalledPackagesQuery, EveryQueryUnloadsItsEngine) {
  installProduct(product(), "Core", clientList_);
  const size_t before = mappedEngines();
  std::string text;
  // Three queries in a row; each EngineQuery closes its handle, so the mapped count ends where it
  // started.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(getInstalledPackagesInfoFromPIM(product(), text, false));
  EXPECT_EQ(mappedEngines(), before);
}

}  // namespace
}  // namespace zov::testing
