/*
 * Tests asset creation, element reading, the stepping of executeActions, and real extraction of
 * zip archives and disk images. Parameterised tables check the factory's choice of type and init's
 * reading of locations, numbers and actions, each failing row by its exact warning and component.
 * ScriptedAsset replaces unpacking with a fixed list of results, so the retry and restart rules
 * can be counted. ExtractionTest builds real packages in a temporary directory and compares the
 * unpacked tree with its source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "package_download/asset_factory.h"
#include "package_download/compressed_asset_base.h"
#include "package_download/dmg_asset.h"
#include "package_download/tests/pdm_test_support.h"
#include "package_download/zip_asset.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using zov::testing::ScopedPdmLogger;
using zov::testing::TempDir;

// Wraps the given children; callers add asset_type themselves so each test can vary it.
std::string assetXml(const std::string& children) { return "<asset>" + children + "</asset>"; }

// Relative forms of both locations, which init joins to whatever base URL the asset has.
const std::string kLocations =
    "<asset_rel_path>a.zip</asset_rel_path><validation_data_rel_url>v.xml</validation_data_rel_url>";

// One factory row: the XML, the expected asset type number, and the message expected when no asset
// results.
struct FactoryCase {
  const char* name;
  std::string xml;
  int assetType;  // 0: no asset
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FactoryCase& value, std::ostream* out) { *out << value.name; }

class AssetFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(AssetFactoryTest, TypeChoosesTheClass) {
  ScopedPdmLogger log;
  AssetFactory factory;
  // The base URL only affects the joined locations, which this test does not check.
  std::unique_ptr<AssetBase> asset(factory.createAsset(GetParam().xml, "http://h/p/"));
  if (GetParam().assetType == 0) {
    EXPECT_EQ(asset, nullptr);
    // No message means the factory failed silently, as it does for text that does not parse or has
    // no asset_type.
    if (GetParam().message.empty()) {
      EXPECT_TRUE(log.logger().lines().empty()) << log.logger().dump();
    } else {
      zov::testing::CapturedLine line = log.logger().find(GetParam().message);
      EXPECT_EQ(line.level, 40) << log.logger().dump();
      // The component must be the factory's own, not the asset's, even when the asset's init
      // failed first.
      EXPECT_EQ(line.extra, "AssetFactory");
    }
    return;
  }
  ASSERT_NE(asset, nullptr) << log.logger().dump();
  // The numbers in the rows, 2, 4 and 3, are the enum values for BINARY, ZIP and DMG.
  EXPECT_EQ(asset->getAssetType(), static_cast<uint32_t>(GetParam().assetType));
}

// Sequence number, size and locations that init accepts; with asset_type added, this makes a
// complete element.
const std::string kValidBody = "<sequence_no>1</sequence_no><asset_size>10</asset_size>" + kLocations;

// Type matching is exact, so "zip" is refused. InitFails has only locations, so the asset's init
// stops at the missing sequence number.
INSTANTIATE_TEST_SUITE_P(
    Types, AssetFactoryTest,
    ::testing::Values(FactoryCase{"Binary", assetXml("<asset_type>BINARY</asset_type>" + kValidBody), 2, ""},
                      FactoryCase{"Zip", assetXml("<asset_type>ZIP</asset_type>" + kValidBody), 4, ""},
                      FactoryCase{"DiskImage", assetXml("<asset_type>DMG</asset_type>" + kValidBody), 3, ""},
                      FactoryCase{"LowerCaseType", assetXml("<asset_type>zip</asset_type>" + kValidBody), 0,
                                  "The type zip does not correspond to any asset type"},
                      FactoryCase{"NoType", assetXml(kValidBody), 0, ""},
                      FactoryCase{"NotXml", "<asset><asset_type>ZIP</asset_type>", 0, ""},
                      FactoryCase{"InitFails", assetXml("<asset_type>ZIP</asset_type>" + kLocations), 0,
                                  "The asset initialization failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// One init row: the child elements after asset_type, whether init succeeds, and either the URLs
// and size it must then hold or the warning it must log.
struct InitCase {
  const char* name;
  std::string children;
  bool ok;
  std::string assetUrl;
  std::string validationUrl;
  uint64_t size;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InitCase& value, std::ostream* out) { *out << value.name; }

class AssetInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(AssetInitTest, ReadsTheElement) {
  ScopedPdmLogger log;
  // Sets the size ceiling to 1000000 so the rows can test both sides of it.
  zov::testing::ScopedSettings settings("pdmMaxAssetSize = 1000000\n");
  ZIPAsset asset;
  // No trailing slash, so the joined locations show that nothing is inserted between base and
  // relative part.
  asset.setBaseUrl("http://h/pkg");
  bool ok = asset.init(assetXml("<asset_type>ZIP</asset_type>" + GetParam().children));
  ASSERT_EQ(ok, GetParam().ok) << log.logger().dump();
  if (!ok) {
    zov::testing::CapturedLine line = log.logger().find(GetParam().message);
    EXPECT_EQ(line.level, 40) << log.logger().dump();
    // Every init warning carries component "Asset", as AssetBase::init logs it.
    EXPECT_EQ(line.extra, "Asset");
    return;
  }
  EXPECT_EQ(asset.getAssetUrl(), GetParam().assetUrl);
  EXPECT_EQ(asset.getValidationDataUrl(), GetParam().validationUrl);
  EXPECT_EQ(asset.getAssetSize(), GetParam().size);
  // Every passing row uses sequence number 1.
  EXPECT_EQ(asset.getSequenceNumber(), 1u);
}

// A valid sequence number and size without locations, for rows that vary only the locations.
const std::string kSeqSize = "<sequence_no>1</sequence_no><asset_size>10</asset_size>";

INSTANTIATE_TEST_SUITE_P(
    Elements, AssetInitTest,
    ::testing::Values(
        InitCase{"RelativeJoinedWithoutSeparator",
                 kSeqSize + "<asset_rel_path>a.zip</asset_rel_path><validation_data_rel_url>v.xml</"
                            "validation_data_rel_url>",
                 true, "http://h/pkga.zip", "http://h/pkgv.xml", 10, ""},
        InitCase{"RelativePreferredOverAbsolute",
                 kSeqSize + "<asset_path>http://x/abs.zip</asset_path><asset_rel_path>/a.zip</asset_rel_path>"
                            "<validation_data>http://x/v.xml</validation_data>"
                            "<validation_data_rel_url>/v.xml</validation_data_rel_url>",
                 true, "http://h/pkg/a.zip", "http://h/pkg/v.xml", 10, ""},
        InitCase{
            "AbsoluteLocations",
            kSeqSize +
                "<asset_path>http://x/abs.zip</asset_path><validation_data>http://x/v.xml</validation_data>",
            true, "http://x/abs.zip", "http://x/v.xml", 10, ""},
        InitCase{
            "EmptyRelativePathIsTheBase",
            kSeqSize +
                "<asset_rel_path></asset_rel_path><validation_data_rel_url>/v.xml</validation_data_rel_url>",
            true, "http://h/pkg", "http://h/pkg/v.xml", 10, ""},
        InitCase{"NoValidationLocation", kSeqSize + "<asset_path>http://x/a.zip</asset_path>", false, "", "",
                 0, "Neither relative nor absolute Validation data not found for asset."},
        InitCase{"NoAssetLocation", kSeqSize + "<validation_data>http://x/v.xml</validation_data>", false, "",
                 "", 0, "Neither relative nor absolute Asset path not found for asset."},
        InitCase{"NoSequenceNumber", "<asset_size>10</asset_size>" + kLocations, false, "", "", 0,
                 "Sequence number is not found or is invalid"},
        InitCase{"ZeroSequenceNumber", "<sequence_no>0</sequence_no><asset_size>10</asset_size>" + kLocations,
                 false, "", "", 0, "Sequence number (0) is invalid"},
        InitCase{"NoSize", "<sequence_no>1</sequence_no>" + kLocations, false, "", "", 0,
                 "Asset size not specified for asset"},
        InitCase{"ZeroSize", "<sequence_no>1</sequence_no><asset_size>0</asset_size>" + kLocations, false, "",
                 "", 0, "Specified asset size (0) is invalid"},
        InitCase{"NegativeSize", "<sequence_no>1</sequence_no><asset_size>-10</asset_size>" + kLocations,
                 false, "", "", 0, "Specified asset size (-10) is invalid"},
        InitCase{"SizeAboveTheSetting",
                 "<sequence_no>1</sequence_no><asset_size>1000001</asset_size>" + kLocations, false, "", "",
                 0, "Specified asset size (1000001) is invalid"},
        InitCase{"SizeAtTheSetting",
                 "<sequence_no>1</sequence_no><asset_size>1000000</asset_size>" + kLocations, true,
                 "http://h/pkga.zip", "http://h/pkgv.xml", 1000000, ""},
        InitCase{"OneBadActionFailsTheAsset",
                 kSeqSize + kLocations +
                     "<actions><action><name>extract</name><sequence_no>1</sequence_no></action>"
                     "<action><name>Extract</name><sequence_no>2</sequence_no></action></actions>",
                 false, "", "", 0, "Actions specified for asset are invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without actions the loop never runs, so the result is done and neither output is written, as the
// untouched 99s show.
TEST(AssetActionsTest, NoActionsIsDoneAtOnce) {
  ZIPAsset asset;
  ASSERT_TRUE(asset.init(assetXml("<asset_type>ZIP</asset_type>" + kValidBody)));
  uint32_t actionType = 99;
  int32_t resultCode = 99;
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_DONE);
  EXPECT_EQ(actionType, 99u);
  EXPECT_EQ(resultCode, 99);
}

// An asset whose unpacking answers from a script of results, one per call.
class ScriptedAsset : public CompressedAssetBase {
 public:
  explicit ScriptedAsset(std::vector<int32_t> results)
      : CompressedAssetBase(ASSET_TYPE_ZIP), results_(results) {}
  // Results are handed out in order; once the list is used up, every call reports done.
  int32_t extract() override {
    ++calls;
    if (next_ >= results_.size()) return EXECUTE_DONE;
    return results_[next_++];
  }
  // Counts every extract call, whether the script is used up or not.
  int calls = 0;

 private:
  std::vector<int32_t> results_;
  size_t next_ = 0;
};

// Listed as 7 then 3, but the map runs 3 first; both actions act on the same scripted asset.
const std::string kTwoExtractActions =
    "<actions><action><name>extract</name><sequence_no>7</sequence_no></action>"
    "<action><name>extract</name><sequence_no>3</sequence_no></action></actions>";

// Call one runs action 3, gets pending and stops after one call. Call two reruns 3 (done), then
// runs 7 (done), for three calls. Call three finds the cursor at the end and runs nothing.
TEST(AssetActionsTest, PendingActionIsCalledAgainAndTheRestFollow) {
  ScriptedAsset asset({EXECUTE_PENDING, EXECUTE_DONE, EXECUTE_DONE});
  ASSERT_TRUE(asset.init(assetXml("<asset_type>ZIP</asset_type>" + kValidBody + kTwoExtractActions)));
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_PENDING);
  EXPECT_EQ(asset.calls, 1);
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_DONE);
  EXPECT_EQ(asset.calls, 3) << "the pending action again, then the second one";
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_DONE);
  EXPECT_EQ(asset.calls, 3) << "a finished list is not run again";
}

// Call one runs 3 (done) and 7 (failed), for two calls, and clears the running flag. Call two
// starts at 3 again and runs both to done, for four calls.
TEST(AssetActionsTest, FailureStartsTheListOverOnTheNextCall) {
  ScriptedAsset asset({EXECUTE_DONE, EXECUTE_FAILED, EXECUTE_DONE, EXECUTE_DONE});
  ASSERT_TRUE(asset.init(assetXml("<asset_type>ZIP</asset_type>" + kValidBody + kTwoExtractActions)));
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_FAILED);
  EXPECT_EQ(actionType, ACTION_TYPE_EXTRACT);
  EXPECT_EQ(asset.calls, 2);
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_DONE);
  EXPECT_EQ(asset.calls, 4) << "both actions ran again from the first";
}

// Two actions numbered 2 leave one map entry, so a single extract call finishes the list; the
// empty script makes that call report done.
TEST(AssetActionsTest, LaterActionWithTheSameNumberReplacesTheEarlier) {
  ScriptedAsset asset({});
  ASSERT_TRUE(
      asset.init(assetXml("<asset_type>ZIP</asset_type>" + kValidBody +
                          "<actions><action><name>extract</name><sequence_no>2</sequence_no></action>"
                          "<action><name>extract</name><sequence_no>2</sequence_no></action></actions>")));
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset.executeActions(actionType, resultCode), EXECUTE_DONE);
  EXPECT_EQ(asset.calls, 1);
}

// A ZIP asset with its extract action, as the manifest gives it, unpacked into `destination`.
std::unique_ptr<AssetBase> extractingAsset(const std::string& type, const std::string& localFile,
                                           const std::string& destination) {
  AssetFactory factory;
  std::unique_ptr<AssetBase> asset(factory.createAsset(
      assetXml("<asset_type>" + type + "</asset_type>" + kValidBody +
               "<actions><action><name>extract</name><sequence_no>1</sequence_no></action></actions>"),
      "http://h/"));
  // A null asset is returned as it is, so callers check it before use.
  if (asset) asset->setLocalPaths(localFile, destination);
  return asset;
}

// Each test gets its own temporary directory and captured log; build writes a source tree, packs
// it as the given type and returns the path of the archive or image.
class ExtractionTest : public ::testing::Test {
 protected:
  // Disk-image fixtures carry no symbolic links (7zz reads none from ISO 9660), zip archives do.
  std::string build(const std::string& type) {
    zov::testing::makeSourceTree(dir_ / "source", 200000, type == "ZIP");
    zov::testing::TestPackageOptions options;
    options.type = type;
    options.source = dir_ / "source";
    zov::testing::buildTestPackage(dir_ / "package", options);
    return type == "ZIP" ? dir_ / "package/asset.zip" : dir_ / "package/asset.dmg";
  }

  TempDir dir_;
  ScopedPdmLogger log_;
};

// The unpacked tree must equal the source, tool must keep mode 0755, and the archive must stay in
// place.
TEST_F(ExtractionTest, ZipAssetUnpacksTheWholeTree) {
  std::string archive = build("ZIP");
  auto asset = extractingAsset("ZIP", archive, dir_ / "out");
  ASSERT_NE(asset, nullptr);
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  ASSERT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_DONE) << log_.logger().dump();
  EXPECT_EQ(actionType, ACTION_TYPE_EXTRACT);
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  struct stat info;
  ASSERT_EQ(stat((dir_ / "out/bin/tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(zov::testing::readFile(archive).size() > 0) << "the archive stays";
  // After success the list is not run again.
  EXPECT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_DONE);
}

TEST_F(ExtractionTest, DamagedZipFailsTheAction) {
  std::string archive = build("ZIP");
  std::string bytes = zov::testing::readFile(archive);
  // Cutting the archive to half its bytes makes unpacking fail; the expected log line comes from
  // ZIPAsset.
  zov::testing::writeFile(archive, bytes.substr(0, bytes.size() / 2));
  auto asset = extractingAsset("ZIP", archive, dir_ / "out");
  ASSERT_NE(asset, nullptr);
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_FAILED);
  zov::testing::CapturedLine line = log_.logger().find("Error in creating the process for extraction.");
  EXPECT_EQ(line.level, 40) << log_.logger().dump();
  EXPECT_EQ(line.extra, "ZIPAsset");
}

// A successful image copy must leave a mount point under /tmp/ with mode 0700 while the asset
// lives, and destroying the asset must remove it.
TEST_F(ExtractionTest, DiskImageVolumeIsCopiedAndItsMountPointGoesWithTheAsset) {
  std::string image = build("DMG");
  auto asset = extractingAsset("DMG", image, dir_ / "out");
  ASSERT_NE(asset, nullptr);
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  ASSERT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_DONE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
  // dynamic_cast to a reference throws if the factory did not make a DMGAsset.
  std::string mountPoint = dynamic_cast<DMGAsset&>(*asset).getMountPoint();
  ASSERT_FALSE(mountPoint.empty());
  EXPECT_EQ(mountPoint.rfind("/tmp/", 0), 0u) << mountPoint;
  struct stat info;
  ASSERT_EQ(lstat(mountPoint.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  asset.reset();
  // lstat failing after reset shows that destroying the asset removed the mount point.
  EXPECT_NE(lstat(mountPoint.c_str(), &info), 0) << "the attached image stays behind";
}

// An existing empty destination directory does not stop the copy.
TEST_F(ExtractionTest, EmptyDestinationIsReplacedByTheVolume) {
  std::string image = build("DMG");
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0700), 0);
  auto asset = extractingAsset("DMG", image, dir_ / "out");
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  ASSERT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_DONE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "out"), "");
}

// A destination that holds a file makes the action fail and leaves that file unchanged; the mount
// point is still removed once the asset is gone.
TEST_F(ExtractionTest, NonEmptyDestinationFailsAndTheImageIsStillDetached) {
  std::string image = build("DMG");
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0700), 0);
  zov::testing::writeFile(dir_ / "out/keep.txt", "mine");
  auto asset = extractingAsset("DMG", image, dir_ / "out");
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_FAILED);
  EXPECT_EQ(zov::testing::readFile(dir_ / "out/keep.txt"), "mine");
  std::string mountPoint = dynamic_cast<DMGAsset&>(*asset).getMountPoint();
  asset.reset();
  struct stat info;
  EXPECT_NE(lstat(mountPoint.c_str(), &info), 0);
}

// A second asset of the same image finds it attached by the first: it copies the volume from where it
// is attached and leaves the detaching to the asset that attached it.
TEST_F(ExtractionTest, DiskImageAttachedByAnotherAssetIsCopiedFromThere) {
  std::string image = build("DMG");
  auto first = extractingAsset("DMG", image, dir_ / "first");
  auto second = extractingAsset("DMG", image, dir_ / "second");
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  ASSERT_EQ(first->executeActions(actionType, resultCode), EXECUTE_DONE) << log_.logger().dump();
  // The second run must succeed while the first asset still holds the image attached.
  ASSERT_EQ(second->executeActions(actionType, resultCode), EXECUTE_DONE) << log_.logger().dump();
  EXPECT_EQ(zov::testing::diffTrees(dir_ / "source", dir_ / "second"), "");
  std::string mountPoint = dynamic_cast<DMGAsset&>(*first).getMountPoint();
  EXPECT_EQ(dynamic_cast<DMGAsset&>(*second).getMountPoint(), mountPoint);
  second.reset();
  struct stat info;
  EXPECT_EQ(lstat(mountPoint.c_str(), &info), 0) << "detached by an asset that did not attach it";
  first.reset();
  EXPECT_NE(lstat(mountPoint.c_str(), &info), 0);
}

TEST_F(ExtractionTest, DamagedDiskImageFailsTheAction) {
  std::string image = build("DMG");
  // Replacing the image with 64 KiB of generated bytes makes it unreadable, and the failed run
  // must not create the destination.
  zov::testing::writeFile(image, zov::testing::pseudoRandomBytes(64 * 1024, 9));
  auto asset = extractingAsset("DMG", image, dir_ / "out");
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_FAILED);
  struct stat info;
  EXPECT_NE(lstat((dir_ / "out").c_str(), &info), 0);
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
