/*
 * Tests how ActionFactory turns <action> text into an action, and how a BINARY asset handles an
 * extract action. One parameterised test runs a table of cases. Cases that make an action check
 * its type, sequence number, result code and pairs. Failing cases check for null and for either a
 * given log message or an empty log. Two further tests check the two warnings logged on a failed
 * init, and that extraction on a BINARY asset fails without touching the disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "package_download/action_factory.h"
#include "package_download/asset_factory.h"
#include "package_download/tests/pdm_test_support.h"
#include "testing/temp_dir.h"

namespace tavix::PackageDownloadManager {
namespace {

using Pairs = std::multimap<std::string, std::string>;

// One row of the table: the XML to feed, whether an action should result, and the sequence number
// and pairs it must then hold.
struct ActionCase {
  const char* name;
  std::string xml;
  bool made;
  uint32_t sequenceNumber;
  Pairs data;
  std::string message;  // logged when not made
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ActionCase& value, std::ostream* out) { *out << value.name; }

class ActionFactoryTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionFactoryTest, MakesTheActionTheElementDescribes) {
  zov::testing::ScopedPdmLogger log;
  ActionFactory factory;
  // The unique_ptr takes the returned action, so it is freed however the test ends.
  std::unique_ptr<ActionBase> action(factory.createAction(GetParam().xml));
  if (!GetParam().made) {
    EXPECT_EQ(action, nullptr);
    // An empty message means the failure must be silent, as when the text does not parse or has no
    // name, since the factory returns null there without logging.
    if (!GetParam().message.empty()) {
      EXPECT_TRUE(log.logger().hasMessage(GetParam().message)) << log.logger().dump();
    } else {
      EXPECT_TRUE(log.logger().lines().empty()) << log.logger().dump();
    }
    return;
  }
  ASSERT_NE(action, nullptr) << log.logger().dump();
  EXPECT_EQ(action->getType(), ACTION_TYPE_EXTRACT);
  EXPECT_EQ(action->getSequenceNumber(), GetParam().sequenceNumber);
  // A newly made action reports result code 0, the value resultCode_ starts with.
  EXPECT_EQ(action->getResultCode(), 0);
  // Compared as multimaps, so duplicated keys and the order among equal keys both count.
  EXPECT_EQ(action->getData(), GetParam().data);
}

// The rows show that "  12abc" reads as 12 and that the type text is ignored. "Extract" is refused
// because the name match is case-sensitive, and 0 or -1 fail the range check. The lambda at the
// end names each generated test after its row.
INSTANTIATE_TEST_SUITE_P(
    Elements, ActionFactoryTest,
    ::testing::Values(
        ActionCase{"WithoutActionData",
                   "<action><name>extract</name><sequence_no>3</sequence_no></action>",
                   true,
                   3,
                   {},
                   ""},
        ActionCase{"KeyWithoutValue",
                   "<action><name>extract</name><sequence_no>1</sequence_no><action_data>"
                   "<data><key>k</key></data></action_data></action>",
                   true,
                   1,
                   {{"k", ""}},
                   ""},
        ActionCase{
            "ValueWithoutKeyIsSkipped",
            "<action><name>extract</name><sequence_no>1</sequence_no><action_data>"
            "<data><value>v</value></data><data><key>a</key><value>b</value></data></action_data></action>",
            true,
            1,
            {{"a", "b"}},
            ""},
        ActionCase{"RepeatedKeysAllStay",
                   "<action><name>extract</name><sequence_no>2</sequence_no><action_data>"
                   "<data><key>k</key><value>1</value></data><data><key>k</key><value>2</value></data>"
                   "</action_data></action>",
                   true,
                   2,
                   {{"k", "1"}, {"k", "2"}},
                   ""},
        ActionCase{
            "RepeatedChildFirstCounts",
            "<action><name>extract</name><sequence_no>2</sequence_no><action_data>"
            "<data><key>k</key><value>first</value><value>second</value></data></action_data></action>",
            true,
            2,
            {{"k", "first"}},
            ""},
        ActionCase{"AnyTypeText",
                   "<action><name>extract</name><type>whatever</type><sequence_no>4</sequence_no></action>",
                   true,
                   4,
                   {},
                   ""},
        ActionCase{"SequenceWithLeadingBlanks",
                   "<action><name>extract</name><sequence_no>  12abc</sequence_no></action>",
                   true,
                   12,
                   {},
                   ""},
        ActionCase{"NameInOtherCase",
                   "<action><name>Extract</name><sequence_no>1</sequence_no></action>",
                   false,
                   0,
                   {},
                   "The action name Extract does not correspond to any action type"},
        ActionCase{"NoName", "<action><sequence_no>1</sequence_no></action>", false, 0, {}, ""},
        ActionCase{"NotXml", "<action><name>extract</name>", false, 0, {}, ""},
        ActionCase{"NoSequenceNumber",
                   "<action><name>extract</name></action>",
                   false,
                   0,
                   {},
                   "Sequence number could not be determined for action"},
        ActionCase{"ZeroSequenceNumber",
                   "<action><name>extract</name><sequence_no>0</sequence_no></action>",
                   false,
                   0,
                   {},
                   "Invalid sequence number specified for action"},
        ActionCase{"NegativeSequenceNumber",
                   "<action><name>extract</name><sequence_no>-1</sequence_no></action>",
                   false,
                   0,
                   {},
                   "Invalid sequence number specified for action"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sequence number of 0 fails ActionBase::init, which logs with component "Action", and the
// factory then logs its own warning; both lines are checked.
TEST(ActionFactoryTest, FailedInitIsReportedByTheFactory) {
  zov::testing::ScopedPdmLogger log;
  ActionFactory factory;
  EXPECT_EQ(factory.createAction("<action><name>extract</name><sequence_no>0</sequence_no></action>"),
            nullptr);
  zov::testing::CapturedLine line = log.logger().find("The action initialization failed");
  EXPECT_EQ(line.level, 40) << log.logger().dump();
  line = log.logger().find("Invalid sequence number specified for action");
  EXPECT_EQ(line.extra, "Action");
}

// A BINARY asset with an extract action: the run must fail and report the extract type and result
// code 0. The file must keep its bytes, and no output directory may appear.
TEST(ExtractActionTest, BinaryAssetCannotBeExtractedAndNothingIsTouched) {
  zov::testing::TempDir dir;
  zov::testing::writeFile(dir / "asset.bin", "payload");
  AssetFactory factory;
  std::unique_ptr<AssetBase> asset(factory.createAsset(
      "<asset><asset_type>BINARY</asset_type><sequence_no>1</sequence_no><asset_size>7</asset_size>"
      "<asset_path>http://h/asset.bin</asset_path><validation_data>http://h/v.xml</validation_data>"
      "<actions><action><name>extract</name><sequence_no>1</sequence_no></action></actions></asset>",
      ""));
  ASSERT_NE(asset, nullptr);
  asset->setLocalPaths(dir / "asset.bin", dir / "out");
  uint32_t actionType = 0;
  int32_t resultCode = -1;
  EXPECT_EQ(asset->executeActions(actionType, resultCode), EXECUTE_FAILED);
  EXPECT_EQ(actionType, ACTION_TYPE_EXTRACT);
  EXPECT_EQ(resultCode, 0);
  EXPECT_EQ(zov::testing::readFile(dir / "asset.bin"), "payload");
  // access returning -1 means the destination path was never created.
  EXPECT_EQ(access((dir / "out").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace tavix::PackageDownloadManager
