/*
 * Checks ProductInfo::init against small XML texts. A table of documents lists the value each
 * getter must return. Separate tests cover the built-in URL, the settings fallback, the order and
 * level of log lines for an empty document, failing loads, and reading from a file. Every table
 * row is parsed from text, so the table uses no files.
 */
#include "bootstrapper/product_info.h"

#include <gtest/gtest.h>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

// One table row: a document and the expected getter results. An empty string marks a key that must
// stay unread.
struct ProductInfoCase {
  const char* name;
  const char* xml;
  bool customized;
  const char* packageServiceUrl;
  const char* sapCode;
  const char* productVersion;
  const char* actionList;
  const char* appletId;
  const char* appletVersion;
  const char* locale;
};

// Rows that expect this value hold only while no packageServiceUrl setting is in force.
const char* const kDefaultUrl = ProductInfo::kBuiltInPackageServiceUrl;

// For example, an empty SAPCode element still makes the product customized and leaves appletID and
// appletVersion empty, even though the document has them. Without SAPCode, productVersion and
// actionList stay empty although present. An escaped ampersand comes back decoded.
const ProductInfoCase kProductInfoCases[] = {
    {"AppletProduct",
     "<product_info><packageserviceurl>https://ps.example/apps</packageserviceurl><ptvurl>u</ptvurl>"
     "<appletID>A1</appletID><appletVersion>2.0</appletVersion><locale>de_DE</locale></product_info>",
     false, "https://ps.example/apps", "", "", "", "A1", "2.0", "de_DE"},
    {"EmptySapCodeStillCustomizedAndSkipsApplet",
     "<product_info><SAPCode/><productVersion>7.1</productVersion><actionList>install</actionList>"
     "<appletID>A1</appletID><appletVersion>2.0</appletVersion></product_info>",
     true, kDefaultUrl, "", "7.1", "install", "", "", ""},
    {"WithoutSapCodeProductValuesAreNotRead",
     "<product_info><productVersion>7.1</productVersion><actionList>install</actionList></product_info>",
     false, kDefaultUrl, "", "", "", "", "", ""},
    {"EmptyPackageServiceUrlGivesDefault",
     "<product_info><packageserviceurl></packageserviceurl><SAPCode>XYZ</SAPCode></product_info>", true,
     kDefaultUrl, "XYZ", "", "", "", "", ""},
    {"EntityInValueSurvives",
     "<product_info><packageserviceurl>https://ps.example/a?x=1&amp;y=2</packageserviceurl></product_info>",
     false, "https://ps.example/a?x=1&y=2", "", "", "", "", "", ""},
};

class ProductInfoTableTest : public ::testing::TestWithParam<ProductInfoCase> {};

TEST_P(ProductInfoTableTest, ReadsTheKeysOfTheFile) {
  const ProductInfoCase& c = GetParam();
  ProductInfo info;
  ASSERT_TRUE(info.init(c.xml, false));
  EXPECT_EQ(info.isCustomized(), c.customized);
  EXPECT_EQ(info.getPackageServiceUrl(), c.packageServiceUrl);
  EXPECT_EQ(info.getSAPCode(), c.sapCode);
  EXPECT_EQ(info.getProductVersion(), c.productVersion);
  EXPECT_EQ(info.getActionList(), c.actionList);
  EXPECT_EQ(info.getAppletID(), c.appletId);
  EXPECT_EQ(info.getAppletVersion(), c.appletVersion);
  EXPECT_EQ(info.getLocale(), c.locale);
}

// The row name becomes the test name, so it must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Files, ProductInfoTableTest, ::testing::ValuesIn(kProductInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProductInfoTest, BuiltInUrlHasTheServicePath) {
  std::string url = ProductInfo::kBuiltInPackageServiceUrl;
  EXPECT_EQ(url.size(), 83u);
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.find("/tavix-ffc-external/core/v1/applications"), std::string::npos);
}

TEST(ProductInfoTest, PackageServiceUrlSettingReplacesTheBuiltInDefault) {
  // With this setting in force, a document without packageserviceurl must take the setting's value
  // instead of the built-in one.
  ScopedSettings settings(
      "packageServiceUrl = https://127.0.0.1:8443/tavix-ffc-external/core/v1/applications\n");
  ProductInfo info;
  ASSERT_TRUE(info.init("<product_info/>", false));
  EXPECT_EQ(info.getPackageServiceUrl(), "https://127.0.0.1:8443/tavix-ffc-external/core/v1/applications");
}

TEST(ProductInfoTest, AppletValuesAreReadVersionFirstAndMissingKeysAreLogged) {
  LogCapture log;
  ProductInfo info;
  ASSERT_TRUE(info.init("<product_info/>", false));
  // Both lines are asserted non-negative before their positions are compared, so a missing line
  // fails here rather than in the order check.
  int version = log.indexOf("INFO Applet Version not specified in the product information file");
  int id = log.indexOf("INFO Applet ID not specified in the product information file");
  ASSERT_GE(version, 0);
  ASSERT_GE(id, 0);
  EXPECT_LT(version, id);
  EXPECT_TRUE(log.contains("WARN Package service url not specified in the product information file"));
  EXPECT_TRUE(log.contains("WARN Application manifest Url not specified in the product information file"));
  EXPECT_TRUE(log.contains("INFO Product Sap Code not specified in the product information file"));
  EXPECT_TRUE(log.contains("INFO Product locale not specified in the product information file"));
  EXPECT_TRUE(log.contains("INFO Product name not specified in the product information file"));
  // Without SAPCode the product branch is skipped, so its productVersion message must not appear.
  EXPECT_FALSE(log.contains("INFO Product version not specified in the product information file"));
}

TEST(ProductInfoTest, UnreadableFileFailsAndChangesNothing) {
  TempDir dir;
  writeFile(dir / "productInfo.xml", "this is not xml");
  LogCapture log;
  ProductInfo info;
  // A file that is not XML and a file that does not exist must both fail, each with one FATAL
  // line, and leave the URL empty.
  EXPECT_FALSE(info.init(dir / "productInfo.xml", true));
  EXPECT_FALSE(info.init(dir / "missing.xml", true));
  EXPECT_EQ(info.getPackageServiceUrl(), "");
  EXPECT_EQ(log.count("FATAL Could not initialize the product information file"), 2);
}

TEST(ProductInfoTest, ReadsFromAFilePath) {
  TempDir dir;
  writeFile(dir / "productInfo.xml", TestBundle::kProductInfo);
  ProductInfo info;
  ASSERT_TRUE(info.init(dir / "productInfo.xml", true));
  // The expected values are those of the TestBundle::kProductInfo document written above.
  EXPECT_EQ(info.getAppletID(), "NXD_Installer");
  EXPECT_EQ(info.getPtvUrl(), "https://127.0.0.1:1/nxd/manifest.xml");
}

}  // namespace
}  // namespace zov::testing
