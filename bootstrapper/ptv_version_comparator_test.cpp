/*
 * Tests how PTVPackage splits versions and reads elements, and the maps that PTVVersionComparator
 * builds. One table pairs version texts with their four numbers. Another table lists elements that
 * each lack one part, with the DEBUG line each must log. Separate tests cover empty roots, name
 * collisions, a bad element in the middle of a list, and reading from a file.
 */
#include "bootstrapper/ptv_version_comparator.h"

#include <gtest/gtest.h>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

// Builds a complete element; target_location is fixed to /opt/x and packageid defaults to "id".
std::string element(const std::string& name, const std::string& version, const std::string& id = "id") {
  return "<installed_package_element><packageid>" + id + "</packageid><name>" + name +
         "</name><target_location>/opt/x</target_location><version>" + version +
         "</version></installed_package_element>";
}

struct SplitCase {
  const char* name;
  const char* version;
  int32_t numbers[4];
};

// For example, "1..2" gives 1, 0, 2, 0 because the empty middle part reads as 0, and "-1.+2" keeps
// the signs that strtol accepts.
const SplitCase kSplitCases[] = {
    {"ThreeParts", "5.0.1", {5, 0, 1, 0}},
    {"EmptyMiddlePart", "1..2", {1, 0, 2, 0}},
    {"FifthPartIgnored", "3.2.1.0.9", {3, 2, 1, 0}},
    {"Empty", "", {0, 0, 0, 0}},
    {"MajorOnly", "10", {10, 0, 0, 0}},
    {"TrailingLettersIgnored", "1.2beta.3", {1, 2, 3, 0}},
    {"SignHonoured", "-1.+2", {-1, 2, 0, 0}},
    {"HugePartClamped", "99999999999.1", {2147483647, 1, 0, 0}},
};

class VersionSplitTableTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(VersionSplitTableTest, SplitsIntoFourNumbers) {
  const SplitCase& c = GetParam();
  PTVPackage package;
  ASSERT_TRUE(package.initFromXML(element("NXDC", c.version)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(package.getVersionNumbers()[i], c.numbers[i]) << "part " << i;
  // The version text is kept unchanged beside its numbers.
  EXPECT_EQ(package.getVersion(), c.version);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionSplitTableTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingChildCase {
  const char* name;
  const char* xml;
  const char* message;
};

// Children are read in the order packageid, name, target_location, version, so only the first
// missing one is reported. NoTargetLocation has a version but fails on target_location.
// NoPackageId also lacks a name but logs only the packageid line. NotXml fails at parsing because
// its tag is never closed.
const MissingChildCase kMissingChildCases[] = {
    {"NoPackageId", "<installed_package_element><name>a</name></installed_package_element>",
     "DEBUG Package ID could not be fetched from package xml"},
    {"NoName", "<installed_package_element><packageid>p</packageid></installed_package_element>",
     "DEBUG Package name could not be fetched from package xml"},
    {"NoTargetLocation",
     "<installed_package_element><packageid>p</packageid><name>a</name><version>1</version></"
     "installed_package_element>",
     "DEBUG Target location could not be fetched from package xml"},
    {"NoVersion",
     "<installed_package_element><packageid>p</packageid><name>a</name><target_location>t</target_location>"
     "</installed_package_element>",
     "DEBUG Version string could not be fetched from package xml"},
    {"NotXml", "<installed_package_element>", "DEBUG Initialization failed for PTVPackage"},
};

class MissingChildTableTest : public ::testing::TestWithParam<MissingChildCase> {};

TEST_P(MissingChildTableTest, FailsWithItsMessage) {
  LogCapture log;
  PTVPackage package;
  EXPECT_FALSE(package.initFromXML(GetParam().xml));
  EXPECT_TRUE(log.contains(GetParam().message)) << GetParam().message;
}

INSTANTIATE_TEST_SUITE_P(Elements, MissingChildTableTest, ::testing::ValuesIn(kMissingChildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A root with no elements must return true for both the root query and the absent client section,
// and add no entries.
TEST(PTVVersionComparatorTest, EmptyRootGivesAnEmptyMapAndTrue) {
  PTVVersionComparator comparator;
  PTVPackageMap packages;
  EXPECT_TRUE(comparator.loadNXDCPackageXML(
      "<?xml version=\"1.0\"?><package_installation_info></package_installation_info>", false, packages));
  EXPECT_TRUE(packages.empty());
}

TEST(PTVVersionComparatorTest, LaterElementOfTheSameNameWinsAndTheClientSectionComesLast) {
  PTVVersionComparator comparator;
  PTVPackageMap packages;
  // The root holds NXDC 1.0, NBLBS 2.0 and NXDC 1.5, followed by NXDC 3.0 inside the client
  // section.
  std::string xml = "<package_installation_info>" + element("NXDC", "1.0", "first") +
                    element("NBLBS", "2.0") + element("NXDC", "1.5", "second") +
                    "<NXDC_Package_Installation_Info>" + element("NXDC", "3.0", "third") +
                    "</NXDC_Package_Installation_Info></package_installation_info>";
  // The root query does not reach into the client section. So two names remain, and NXDC holds the
  // later root element: 1.5 with id "second".
  ASSERT_TRUE(comparator.loadPackageXML(xml, false, packages));
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages["NXDC"]->getVersion(), "1.5");
  EXPECT_EQ(packages["NXDC"]->getPackageId(), "second");

  PTVPackageMap merged;
  // The client section is read last, so its 3.0 replaces 1.5 while NBLBS stays.
  ASSERT_TRUE(comparator.loadNXDCPackageXML(xml, false, merged));
  EXPECT_EQ(merged["NXDC"]->getVersion(), "3.0");
  EXPECT_EQ(merged["NBLBS"]->getVersion(), "2.0");
}

TEST(PTVVersionComparatorTest, BadElementStopsTheLoadAndKeepsEarlierPackages) {
  LogCapture log;
  PTVVersionComparator comparator;
  PTVPackageMap packages;
  // B lacks target_location. A is stored, B fails and C is never reached, so the map ends with one
  // entry.
  std::string xml = "<package_installation_info>" + element("A", "1") +
                    "<installed_package_element><packageid>p</packageid><name>B</name><version>1</version>"
                    "</installed_package_element>" +
                    element("C", "1") + "</package_installation_info>";
  EXPECT_FALSE(comparator.loadPackageXML(xml, false, packages));
  EXPECT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages.count("A"), 1u);
  EXPECT_TRUE(log.contains("DEBUG Target location could not be fetched from package xml"));
}

TEST(PTVVersionComparatorTest, ReadsAFileAndRefusesAnUnreadableOne) {
  TempDir dir;
  writeFile(dir / "installed.xml",
            "<package_installation_info>" + element("NXDC", "4.1.0.7") + "</package_installation_info>");
  LogCapture log;
  PTVVersionComparator comparator;
  PTVPackageMap packages;
  ASSERT_TRUE(comparator.loadNXDCPackageXML(dir / "installed.xml", true, packages));
  EXPECT_EQ(packages["NXDC"]->getVersionNumbers()[3], 7);
  // The missing file fails at parsing; the map still holds the NXDC entry from the previous load.
  EXPECT_FALSE(comparator.loadNXDCPackageXML(dir / "missing.xml", true, packages));
  EXPECT_TRUE(log.contains("DEBUG Initialization failed for package xml file"));
}

}  // namespace
}  // namespace zov::testing
