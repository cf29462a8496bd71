/*
 * Tests XMLParser through its public calls: strict loading from a string, tolerant loading from a
 * path, XPath queries answered as booleans, string values, single nodes or node lists, map
 * extraction, node building and moving, serialization and saving. Parameterized suites keep a
 * document and its expected answers in a case struct, and one TEST_P body checks every query
 * operation against each row. Other tests fix the ownership rules when nodes are moved within a
 * document or handed between parsers, and the rule that a parser accepts exactly one document. The
 * rest check defensive behaviour: saves replace the target instead of writing through links or
 * fifos, external entities and DTDs are never fetched, entity expansion stays bounded, and parsers
 * work side by side on separate threads.
 */
#include "foundation/xml/xml_parser.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

// Documents of the shapes the system reads, each indented as a person would write it.
constexpr const char* kApplications = R"(<?xml version="1.0" encoding="UTF-8"?>
<applications>
  <cdn>
    <secure>https://cdn.example.test</secure>
  </cdn>
  <application>
    <name>NBLBS</name>
    <version>1.2.0.4</version>
  </application>
  <application>
    <name>Nimbrel</name>
    <version>5.4.0</version>
    <packageSets>
      <packageSet>
        <packages>
          <package>
            <version>5.4.0.12</version>
            <manifestUrl>https://pkg.example.test/m.xml?a=1&amp;b=2</manifestUrl>
          </package>
        </packages>
      </packageSet>
    </packageSets>
  </application>
</applications>
)";

// Holds both os_version and os_version_nxdc under checks, so a path ending in os_version must
// match only the exact element name; its string value joins the texts 5, 10 and 0 into "5100".
constexpr const char* kSystemCheck = R"(<SystemCheck>
  <checks>
    <os_version><major>5</major><minor>10</minor><service_pack>0</service_pack></os_version>
    <os_version_nxdc><majornxdc>6</majornxdc><minornxdc>1</minornxdc><service_pack_nxdc>2</service_pack_nxdc></os_version_nxdc>
  </checks>
</SystemCheck>)";

// Two assets, the second with only asset_type, so "//asset/asset_type" finds 2 while the first
// asset's string value joins all its descendant text into "ZIP1024extract1k1v1k2"; the second data
// element has no value, so "//action/action_data/data" still counts 2.
constexpr const char* kManifest = R"(<manifest>
  <version>3</version>
  <asset_list>
    <asset>
      <asset_type>ZIP</asset_type>
      <asset_size>1024</asset_size>
      <actions>
        <action><type>extract</type><sequence_no>1</sequence_no>
          <action_data><data><key>k1</key><value>v1</value></data><data><key>k2</key></data></action_data>
        </action>
      </actions>
    </asset>
    <asset><asset_type>BINARY</asset_type></asset>
  </asset_list>
</manifest>)";

// Three segments; also used by the atomic-query test and the threading test, which expect
// segmentCount to read "3".
constexpr const char* kValidation = R"(<validationInfo>
  <segmentSize>2097152</segmentSize><segmentCount>3</segmentCount><lastSegmentSize>10</lastSegmentSize>
  <algorithm>MD5</algorithm>
  <segments><segment>a1</segment><segment>b2</segment><segment>c3</segment></segments>
</validationInfo>)";

// The password holds escaped markup characters, so its string value must come back decoded as
// "p&ss<w>".
constexpr const char* kMessage = R"(<message>
  <name>AUTH</name><proxyUserName>u</proxyUserName><proxyUserPassword>p&amp;ss&lt;w&gt;</proxyUserPassword>
</message>)";

// eStatus is self-closing: it still counts as one match, with an empty string value.
constexpr const char* kHelperMessage = "<msg><msgId>7</msgId><signStatus>1</signStatus><eStatus/></msg>";

// installed_package_element appears at two depths, so the full path finds only the nested one
// while a descendant query finds both.
constexpr const char* kInstalled = R"(<package_installation_info>
  <NXDC_Package_Installation_Info>
    <installed_package_element><name>core</name><version>1.0</version></installed_package_element>
  </NXDC_Package_Installation_Info>
  <installed_package_element><name>engine</name><packageid>e1</packageid></installed_package_element>
</package_installation_info>)";

// One row of the query table: a document, a query and what every query operation must answer for
// it.
struct QueryCase {
  const char* name;
  const char* document;
  const char* query;
  int count;               // matches; 0 = none
  const char* firstValue;  // string value of the first match
};

// Fixture with no state of its own; each row arrives through GetParam().
class XmlQueryForms : public ::testing::TestWithParam<QueryCase> {};

// Runs every query operation on one row and checks they agree: the count, existence, the first
// match's string value, the single-node answer and the list's index bounds.
TEST_P(XmlQueryForms, AnswersEveryOperation) {
  const QueryCase& c = GetParam();
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(c.document));

  // Seeded with -99 so the no-match branch can prove the count out-parameter is left unwritten
  // when nothing matches.
  int count = -99;
  TXNodeList list = parser.getNodeListForXQuery(c.query, &count);
  // Seeded likewise, to show a failed stringValueForXQuery leaves the output string alone.
  std::string value = "untouched";
  // Every form must report failure on a query with no matches, including a malformed query, and
  // none may write its output.
  if (c.count == 0) {
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, -99);
    EXPECT_FALSE(parser.nodeExistsXQuery(c.query));
    EXPECT_EQ(parser.getNodeForXQuery(c.query), nullptr);
    EXPECT_FALSE(parser.stringValueForXQuery(c.query, value));
    EXPECT_EQ(value, "untouched");
    return;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, c.count);
  EXPECT_TRUE(parser.nodeExistsXQuery(c.query));
  ASSERT_TRUE(parser.stringValueForXQuery(c.query, value));
  EXPECT_EQ(value, c.firstValue);
  TXNode first = parser.getNodeForXQuery(c.query);
  // getNodeForXQuery must return the same handle as index 0 of the list for the same query.
  EXPECT_EQ(first, parser.getNodeAtIndexFromNodeList(list, 0));
  EXPECT_NE(parser.getNodeAtIndexFromNodeList(list, c.count - 1), nullptr);
  // Indexes are checked at both ends: count and -1 are each one step out of range and must give
  // nullptr instead of a node.
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, c.count), nullptr);
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlQueryForms,
    ::testing::Values(
        QueryCase{"ApplicationList", kApplications, "/applications/application", 2, "NBLBS1.2.0.4"},
        QueryCase{"OptionalCdn", kApplications, "/applications/cdn", 1, "https://cdn.example.test"},
        QueryCase{"NestedPackageVersion", kApplications,
                  "/applications/application/packageSets/packageSet/packages/package/version", 1, "5.4.0.12"},
        QueryCase{"EntityInValueDecoded", kApplications, "//package/manifestUrl", 1,
                  "https://pkg.example.test/m.xml?a=1&b=2"},
        QueryCase{"WrongRootMatchesNothing", kApplications, "/application/name", 0, ""},
        QueryCase{"DescendantOsVersion", kSystemCheck, "//SystemCheck/checks/os_version/major", 1, "5"},
        QueryCase{"DescendantNxdcServicePack", kSystemCheck,
                  "//SystemCheck/checks/os_version_nxdc/service_pack_nxdc", 1, "2"},
        QueryCase{"WholeOsVersionElement", kSystemCheck, "//SystemCheck/checks/os_version", 1, "5100"},
        QueryCase{"AssetList", kManifest, "//manifest/asset_list/asset", 2, "ZIP1024extract1k1v1k2"},
        QueryCase{"DescendantFromAnyAsset", kManifest, "//asset/asset_type", 2, "ZIP"},
        QueryCase{"ActionData", kManifest, "//action/action_data/data", 2, "k1v1"},
        QueryCase{"MissingAssetField", kManifest, "//asset/validation_data", 0, ""},
        QueryCase{"Segments", kValidation, "//validationInfo/segments/segment", 3, "a1"},
        QueryCase{"SegmentSize", kValidation, "//validationInfo/segmentSize", 1, "2097152"},
        QueryCase{"MessagePasswordWithMarkupCharacters", kMessage, "/message/proxyUserPassword", 1,
                  "p&ss<w>"},
        QueryCase{"HelperMessageId", kHelperMessage, "/msg/msgId", 1, "7"},
        QueryCase{"EmptyElementHasEmptyValue", kHelperMessage, "/msg/eStatus", 1, ""},
        QueryCase{"NestedInstalledPackages", kInstalled,
                  "//package_installation_info/NXDC_Package_Installation_Info/installed_package_element", 1,
                  "core1.0"},
        QueryCase{"DescendantMatchesAtEveryDepth", kInstalled, "//installed_package_element/name", 2, "core"},
        QueryCase{"AttributeQuery", "<a x=\"1\"><b y=\"2\"/></a>", "/a/b/@y", 1, "2"},
        QueryCase{"MalformedQueryIsNoMatch", kHelperMessage, "/msg/[", 0, ""}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Expressions that yield a number or boolean instead of a node set: stringValueForXQuery gives
// their text form, nodeExistsXQuery reads them as true or false, and the node-returning calls give
// nullptr.
TEST(XmlParser, AtomicQueryResults) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kValidation));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("count(//segment)", value));
  EXPECT_EQ(value, "3");
  EXPECT_TRUE(parser.nodeExistsXQuery("count(//segment)"));
  EXPECT_FALSE(parser.nodeExistsXQuery("1 = 2"));
  EXPECT_EQ(parser.getNodeForXQuery("count(//segment)"), nullptr);
  // Also shows that a null count pointer is accepted when there is nothing to count.
  EXPECT_EQ(parser.getNodeListForXQuery("string(//algorithm)", nullptr), nullptr);
}

// A parser takes one document only: a second load fails from either a string or a path, and the
// first document keeps answering queries.
TEST(XmlParser, SecondLoadIsRefusedAndFirstDocumentStays) {
  TempDir dir;
  writeFile(dir / "other.xml", "<other><v>2</v></other>");
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<first><v>1</v></first>"));
  EXPECT_FALSE(parser.initWithXMLString("<second><v>2</v></second>"));
  EXPECT_FALSE(parser.initWithXMLPath(dir / "other.xml"));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/first/v", value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(parser.isInitialized());
}

// One malformed input, and whether loading it from a file still succeeds.
struct MalformedCase {
  const char* name;
  const char* text;
  bool loadsFromPath;  // recover mode still finds a root element
};

class XmlMalformed : public ::testing::TestWithParam<MalformedCase> {};

// A string load must fail and leave the parser uninitialized; a path load succeeds exactly as the
// case says. Only the first character of /r/a is compared, so the test does not depend on how
// recovery rewrites the rest of a damaged value such as "1 & 2".
TEST_P(XmlMalformed, TextIsStrictFileIsTolerant) {
  const MalformedCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "in.xml", c.text);
  XMLParser fromText;
  EXPECT_FALSE(fromText.initWithXMLString(c.text));
  EXPECT_FALSE(fromText.isInitialized());
  XMLParser fromPath;
  EXPECT_EQ(fromPath.initWithXMLPath(dir / "in.xml"), c.loadsFromPath);
  if (c.loadsFromPath) {
    std::string value;
    EXPECT_TRUE(fromPath.stringValueForXQuery("/r/a", value));
    EXPECT_EQ(value.substr(0, 1), "1");
  }
}

// The first four keep a root element that recovery can find. Empty text, plain words, binary junk
// and a lone declaration have no element at all, so they fail both ways.
INSTANTIATE_TEST_SUITE_P(
    Inputs, XmlMalformed,
    ::testing::Values(MalformedCase{"UnclosedRoot", "<r><a>1</a>", true},
                      MalformedCase{"BareAmpersand", "<r><a>1 & 2</a></r>", true},
                      MalformedCase{"MismatchedEndTag", "<r><a>1</b></r>", true},
                      MalformedCase{"TwoRoots", "<r><a>1</a></r><r2/>", true},
                      MalformedCase{"Empty", "", false}, MalformedCase{"NotXml", "just some words", false},
                      MalformedCase{"BinaryJunk", "\x01\x02\xff\xfe<", false},
                      MalformedCase{"OnlyDeclaration", "<?xml version=\"1.0\"?>", false}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// A missing file, a directory and a fifo must each be refused when loading from a path.
TEST(XmlParser, UnreadablePathsFail) {
  TempDir dir;
  XMLParser missing;
  EXPECT_FALSE(missing.initWithXMLPath(dir / "absent.xml"));
  XMLParser folder;
  EXPECT_FALSE(folder.initWithXMLPath(dir.path()));
  // Mode 0600; nobody ever opens the fifo for writing, so any attempt to read from it would wait
  // forever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  XMLParser fifo;  // must not block waiting for a writer
  EXPECT_FALSE(fifo.initWithXMLPath(dir / "fifo"));
}

// With no document, every query, root lookup, serialization and save fails and leaves its
// out-parameters exactly as they were.
TEST(XmlParser, EverythingNeedsADocument) {
  XMLParser parser;
  std::string value = "untouched";
  int count = -5;
  TXNode node = nullptr;
  EXPECT_FALSE(parser.nodeExistsXQuery("/a"));
  EXPECT_FALSE(parser.stringValueForXQuery("/a", value));
  EXPECT_EQ(parser.getNodeForXQuery("/a"), nullptr);
  EXPECT_EQ(parser.getNodeListForXQuery("/a", &count), nullptr);
  EXPECT_FALSE(parser.getRootNode(node));
  EXPECT_FALSE(parser.getXMLString(value));
  EXPECT_FALSE(parser.saveToFile("/tmp/never-written.xml"));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(count, -5);
  // Building works without a document.
  EXPECT_TRUE(parser.createNodeWithNameAndValue("loose", "v", node));
  EXPECT_NE(node, nullptr);
}

// The node's own text "x" and its child's text "y" are joined in document order.
TEST(XmlParser, StringValueConcatenatesTextOfNodeAndDescendants) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r>x<c>y</c></r>"));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/r", value));
  EXPECT_EQ(value, "xy");
}

// Repeated keys keep the first value ("1", not "2"); text and comment children add no entries; a
// null node gives an empty map.
TEST(XmlParser, MapFromNodeKeepsFirstOccurrenceAndSkipsNonElements) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><k>1</k>text<!--c--><k>2</k><j>3</j></r>"));
  TXNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::map<std::string, std::string> expected{{"j", "3"}, {"k", "1"}};
  EXPECT_EQ(parser.getMapFromNode(root), expected);
  std::map<std::string, std::string> out{{"stale", "x"}};
  // The overload that fills a caller's map replaces its old contents, so the "stale" entry is gone
  // afterwards.
  parser.getMapFromNode(out, root);
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
}

// getMapOfNode on an element yields one name-to-text pair and on text or comment nodes yields
// nothing; attribute values come back decoded, so &amp; reads as "&".
TEST(XmlParser, MapOfNodeByKind) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r a=\"1\" b=\"&amp;\"><e>v</e>text<!--c--></r>"));
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeForXQuery("/r/e")),
            (std::map<std::string, std::string>{{"e", "v"}}));
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/text()")).empty());
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/comment()")).empty());
  EXPECT_EQ(parser.getAttributeMapFromNode(parser.getNodeForXQuery("/r")),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "&"}}));
}

// getNodeXMLString serializes only a node's children, with escaping kept, while
// getNodeXMLStringOfNode includes the node's own tags. The file is loaded through the path loader,
// so indentation and a comment sit among the children.
TEST(XmlParser, NodeXmlStrings) {
  TempDir dir;
  writeFile(dir / "in.xml", "<r>\n  <!-- note -->\n  <b>x &amp; y</b>\n  <c/>\n</r>\n");
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLPath(dir / "in.xml"));
  TXNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::string text;
  // Indentation is not a child, the comment is skipped.
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<b>x &amp; y</b>");
  ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/b"), text));
  EXPECT_EQ(text, "x &amp; y");
  text = "untouched";
  // c has no children, so the call fails and the output string keeps its earlier value.
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/c"), text));
  EXPECT_FALSE(parser.getNodeXMLString(nullptr, text));
  EXPECT_EQ(text, "untouched");
  ASSERT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/r/b"), text));
  EXPECT_EQ(text, "<b>x &amp; y</b>");

  // A root whose only children are comments has nothing to serialize, so the call fails.
  XMLParser commentsOnly;
  ASSERT_TRUE(commentsOnly.initWithXMLString("<r><!--a--><!--b--></r>"));
  ASSERT_TRUE(commentsOnly.getRootNode(root));
  EXPECT_FALSE(commentsOnly.getNodeXMLString(root, text));
}

// Whitespace-only text nodes are dropped at load: c and d end up with empty values, while e keeps
// " x " because it holds more than whitespace.
TEST(XmlParser, WhitespaceOnlyTextIsDropped) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r>\n  <c> </c>\n  <d>\n\t</d>\n  <e> x </e>\n</r>"));
  EXPECT_EQ(parser.getMapFromNode(parser.getNodeForXQuery("/r")),
            (std::map<std::string, std::string>{{"c", ""}, {"d", ""}, {"e", " x "}}));
  std::string text;
  // With its whitespace text dropped, d has no children left, so there is nothing to serialize.
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/d"), text));
  // No text node survives directly under r, since all of it was indentation.
  EXPECT_FALSE(parser.nodeExistsXQuery("/r/text()"));
}

// Values with markup characters, quotes, entity-like text and non-ASCII bytes are stored as
// literal text, escaped on output and read back unchanged. The literal "&amp;" inside tricky must
// stay five characters and not be decoded on insert.
TEST(XmlParser, ValuesAreTextNotMarkup) {
  const std::string tricky = "a=1&b=2 <tag> \"q\" 'p' &amp; \xc3\xbc\xe2\x82\xac";
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<message/>"));
  TXNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  TXNode child = nullptr;
  // This overload also returns the new child through its last parameter, so an attribute can be
  // put on it next.
  ASSERT_TRUE(parser.addChildToNode("password", tricky, root, child));
  ASSERT_TRUE(parser.addAttributeToNode(child, "note", tricky));
  ASSERT_TRUE(parser.addChildToNode("empty", "", root));
  std::string xml;
  ASSERT_TRUE(parser.getXMLString(xml));
  EXPECT_NE(xml.find("\xc3\xbc\xe2\x82\xac"), std::string::npos) << "non-ASCII kept as UTF-8: " << xml;
  EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);

  XMLParser back;
  ASSERT_TRUE(back.initWithXMLString(xml));
  std::string value;
  ASSERT_TRUE(back.stringValueForXQuery("/message/password", value));
  EXPECT_EQ(value, tricky);
  ASSERT_TRUE(back.stringValueForXQuery("/message/password/@note", value));
  EXPECT_EQ(value, tricky);
  ASSERT_TRUE(back.stringValueForXQuery("/message/empty", value));
  EXPECT_EQ(value, "");
  int count = 0;
  EXPECT_NE(back.getNodeListForXQuery("/message/*", &count), nullptr);
  // Exactly two element children, password and empty, show the empty value still made an element
  // and nothing extra was inserted.
  EXPECT_EQ(count, 2);
}

// Element and attribute names must be valid XML names, so spaces, empty names and text meant to
// inject markup or extra attributes are refused, as are null targets. The final check proves a
// refused call leaves nothing behind in the document.
TEST(XmlParser, RefusesNamesThatAreNotXmlNames) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r/>"));
  TXNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  TXNode node = nullptr;
  EXPECT_FALSE(parser.createNodeWithNameAndValue("a b", "v", node));
  EXPECT_FALSE(parser.createNodeWithNameAndValue("", "v", node));
  EXPECT_FALSE(parser.addChildToNode("x><evil/", "v", root));
  EXPECT_FALSE(parser.addAttributeToNode(root, "a=\"1\" b", "v"));
  EXPECT_FALSE(parser.addChildToNode("ok", "v", nullptr));
  EXPECT_FALSE(parser.addAttributeToNode(nullptr, "a", "v"));
  std::string xml;
  ASSERT_TRUE(parser.getXMLString(xml));
  EXPECT_EQ(xml.find("evil"), std::string::npos);
}

// Moving a node inside one document detaches it from its old parent and reuses the same handle
// under the new one.
TEST(XmlParser, MoveInsideOneDocumentDetachesFromOldParent) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><p1><n>v</n></p1><p2/></r>"));
  TXNode node = parser.getNodeForXQuery("/r/p1/n");
  TXNode newParent = parser.getNodeForXQuery("/r/p2");
  ASSERT_TRUE(parser.addChildToNode(node, newParent));
  EXPECT_FALSE(parser.nodeExistsXQuery("/r/p1/n"));
  EXPECT_EQ(parser.getNodeForXQuery("/r/p2/n"), node);
  // A node cannot go under itself or its own descendant.
  EXPECT_FALSE(parser.addChildToNode(parser.getNodeForXQuery("/r"), newParent));
  EXPECT_FALSE(parser.addChildToNode(newParent, newParent));
  EXPECT_FALSE(parser.addChildToNode(nullptr, newParent));
}

// A moved text node is appended after the new parent's own text, giving "twoone", and its old
// parent ends up empty.
TEST(XmlParser, MovedTextNodeStaysUsable) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><a>one</a><b>two</b></r>"));
  TXNode text = parser.getNodeForXQuery("/r/a/text()");
  ASSERT_TRUE(parser.addChildToNode(text, parser.getNodeForXQuery("/r/b")));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/r/b", value));
  EXPECT_EQ(value, "twoone");
  ASSERT_TRUE(parser.stringValueForXQuery("/r/a", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(parser.getMapOfNode(text).empty());  // the handle still points at a live node
}

// Text goes in as a copy; the detached original must still be freed exactly once at the end.
TEST(XmlParser, TextNodeMovedTwiceIsFreedOnce) {
  // Held in a unique_ptr so reset() destroys the parser at a known point, where a second free of
  // the detached text would surface.
  auto parser = std::make_unique<XMLParser>();
  ASSERT_TRUE(parser->initWithXMLString("<r><a>one</a><b/><c/></r>"));
  TXNode text = parser->getNodeForXQuery("/r/a/text()");
  ASSERT_TRUE(parser->addChildToNode(text, parser->getNodeForXQuery("/r/b")));
  // The second move uses the same handle again, so it must still refer to a live node after the
  // first copy.
  ASSERT_TRUE(parser->addChildToNode(text, parser->getNodeForXQuery("/r/c")));
  std::string value;
  ASSERT_TRUE(parser->stringValueForXQuery("/r/c", value));
  EXPECT_EQ(value, "one");
  parser.reset();
}

// Nodes can be created before any document is loaded and attached afterwards; the second one is
// never attached, so destruction also runs with a loose node outstanding.
TEST(XmlParser, CreatedNodesCanBeAttachedLater) {
  XMLParser parser;
  TXNode early = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("early", "1", early));
  TXNode unused = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("unused", "2", unused));
  ASSERT_TRUE(parser.initWithXMLString("<r/>"));
  TXNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.addChildToNode(early, root));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/r/early", value));
  EXPECT_EQ(value, "1");
}

// The applications-XML flow: one node of a large document placed under the roots of two others,
// with the source parser destroyed before the targets are used.
TEST(XmlParser, NodeFromAnotherParserIsCopiedAndOutlivesItsSource) {
  XMLParser first;
  XMLParser second;
  ASSERT_TRUE(first.initWithXMLString("<application><name>NBLBS</name></application>"));
  ASSERT_TRUE(second.initWithXMLString("<application><name>Nimbrel</name></application>"));
  TXNode firstRoot = nullptr;
  TXNode secondRoot = nullptr;
  ASSERT_TRUE(first.getRootNode(firstRoot));
  ASSERT_TRUE(second.getRootNode(secondRoot));
  {
    // Scoped so this source parser is destroyed before the two targets are queried.
    auto full = std::make_unique<XMLParser>();
    ASSERT_TRUE(full->initWithXMLString(kApplications));
    TXNode cdn = full->getNodeForXQuery("/applications/cdn");
    ASSERT_NE(cdn, nullptr);
    // The same node goes under two different parsers' roots; each target must end up with its own
    // copy.
    ASSERT_TRUE(first.addChildToNode(cdn, firstRoot));
    ASSERT_TRUE(second.addChildToNode(cdn, secondRoot));
    EXPECT_TRUE(full->nodeExistsXQuery("/applications/cdn/secure"));  // the source keeps its node
  }
  std::string value;
  ASSERT_TRUE(first.stringValueForXQuery("/application/cdn/secure", value));
  EXPECT_EQ(value, "https://cdn.example.test");
  ASSERT_TRUE(second.stringValueForXQuery("/application/cdn/secure", value));
  EXPECT_EQ(value, "https://cdn.example.test");
  // A value containing ? and & must survive escaping, serialization and reparsing unchanged.
  ASSERT_TRUE(second.addChildToNode("manifestUrl", "u?a&b", secondRoot));
  std::string xml;
  ASSERT_TRUE(second.getXMLString(xml));
  XMLParser reread;
  ASSERT_TRUE(reread.initWithXMLString(xml));
  ASSERT_TRUE(reread.stringValueForXQuery("/application/manifestUrl", value));
  EXPECT_EQ(value, "u?a&b");
}

// An element built by a parser that never loaded a document is attached to another parser's tree
// and must outlive the builder, which is destroyed at the end of the inner scope.
TEST(XmlParser, ElementCreatedByAnotherParserIsCopied) {
  XMLParser target;
  ASSERT_TRUE(target.initWithXMLString("<r/>"));
  TXNode root = nullptr;
  ASSERT_TRUE(target.getRootNode(root));
  {
    XMLParser builder;
    TXNode node = nullptr;
    ASSERT_TRUE(builder.createNodeWithNameAndValue("n", "v", node));
    ASSERT_TRUE(target.addChildToNode(node, root));
  }
  std::string value;
  ASSERT_TRUE(target.stringValueForXQuery("/r/n", value));
  EXPECT_EQ(value, "v");
}

// Output is indented two spaces per level and reparses to the same string values. Serializing the
// reparsed document must give identical bytes, which holds only because indentation is dropped at
// load and not kept as text that would grow on each round.
TEST(XmlParser, PrettyOutputIsIndentedAndReadsBackTheSame) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kManifest));
  std::string xml;
  ASSERT_TRUE(parser.getXMLString(xml));
  EXPECT_NE(xml.find("\n  <version>3</version>\n"), std::string::npos) << xml;
  XMLParser back;
  ASSERT_TRUE(back.initWithXMLString(xml));
  for (const char* query : {"//manifest/version", "//asset/asset_type", "//action/action_data/data"}) {
    std::string a, b;
    ASSERT_TRUE(parser.stringValueForXQuery(query, a));
    ASSERT_TRUE(back.stringValueForXQuery(query, b));
    EXPECT_EQ(a, b) << query;
  }
  std::string again;
  ASSERT_TRUE(back.getXMLString(again));
  EXPECT_EQ(again, xml);
}

// A file declared as ISO-8859-1 is read through the path loader; the save must be UTF-8, with a
// matching declaration.
TEST(XmlParser, SaveWritesUtf8ForADocumentDeclaredInAnotherEncoding) {
  TempDir dir;
  // "caf\xe9" is "café" in ISO-8859-1.
  writeFile(dir / "latin.xml",
            std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>caf\xe9</v></r>"));
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLPath(dir / "latin.xml"));
  ASSERT_TRUE(parser.saveToFile(dir / "out.xml"));
  std::string saved = readFile(dir / "out.xml");
  // "caf\xc3\xa9" is the UTF-8 encoding of the same text.
  EXPECT_NE(saved.find("caf\xc3\xa9"), std::string::npos) << saved;
  EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved;
  // Saving twice gives the same bytes: the conversion did not stick to the document.
  ASSERT_TRUE(parser.saveToFile(dir / "out2.xml"));
  EXPECT_EQ(readFile(dir / "out2.xml"), saved);
  XMLParser back;
  ASSERT_TRUE(back.initWithXMLPath(dir / "out.xml"));
  std::string value;
  ASSERT_TRUE(back.stringValueForXQuery("/r/v", value));
  // Reloading the saved file gives the value as UTF-8.
  EXPECT_EQ(value, "caf\xc3\xa9");
}

// The target is a symlink to victim: the save must replace the link with a regular file of mode
// 0644 and leave victim untouched.
TEST(XmlParser, SaveReplacesAtomicallyAndNeverWritesThroughALink) {
  TempDir dir;
  writeFile(dir / "victim", "keep me");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out.xml").c_str()), 0);
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r>1</r>"));
  // An empty path is refused.
  EXPECT_FALSE(parser.saveToFile(""));
  ASSERT_TRUE(parser.saveToFile(dir / "out.xml"));
  EXPECT_EQ(readFile(dir / "victim"), "keep me");
  struct stat info {};
  ASSERT_EQ(lstat((dir / "out.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A missing parent folder fails.
  EXPECT_FALSE(parser.saveToFile(dir / "no-such-folder/out.xml"));
  // Only the two files are there: no temporary left behind.
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.path().c_str()), closedir);
  std::vector<std::string> names;
  while (dirent* e = readdir(folder.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.xml", "victim"}));
}

// What a local user left at the save target, or on the way to it, in a folder anyone may write.
enum class Planted { kFileOpenToAll, kSetuidFile, kFifo, kLinkOnTheWay };

// One planted target and whether saving over it must succeed.
struct SaveTargetCase {
  const char* name;
  Planted planted;
  bool saved;
};

class XmlSaveTarget : public ::testing::TestWithParam<SaveTargetCase> {};

// In a sticky, world-writable folder, a save replaces a planted file, setuid file or fifo with a
// new regular file of mode 0644. A symlink in the path makes it refuse, and nothing may ever land
// in the folder the link points to.
TEST_P(XmlSaveTarget, IsReplacedWithTheFilesOwnModeOrRefused) {
  TempDir dir;
  const std::string shared = dir / "shared";
  const std::string outside = dir / "outside";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // as /tmp is
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  std::string target = shared + "/out.xml";
  switch (GetParam().planted) {
    case Planted::kFileOpenToAll:
      writeFile(target, "old");
      ASSERT_EQ(chmod(target.c_str(), 0777), 0);
      break;
    case Planted::kSetuidFile:
      writeFile(target, "old");
      ASSERT_EQ(chmod(target.c_str(), 04755), 0);
      break;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
      break;
    case Planted::kLinkOnTheWay:
      ASSERT_EQ(symlink(outside.c_str(), (shared + "/hop").c_str()), 0);
      target = shared + "/hop/out.xml";
      break;
  }
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r>1</r>"));
  // A fifo must be replaced, not opened and written into, since writing to a fifo with no reader
  // would block.
  EXPECT_EQ(parser.saveToFile(target), GetParam().saved);

  std::unique_ptr<DIR, int (*)(DIR*)> reached(opendir(outside.c_str()), closedir);
  ASSERT_TRUE(reached);
  std::vector<std::string> written;
  while (dirent* e = readdir(reached.get())) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") written.push_back(e->d_name);
  }
  // The streamed message is evaluated only when the expectation fails, so front() runs only on a
  // non-empty vector.
  EXPECT_TRUE(written.empty()) << "written outside the folder: " << written.front();
  if (!GetParam().saved) return;
  struct stat info {};
  ASSERT_EQ(lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The 07777 mask includes the setuid, setgid and sticky bits, so a planted setuid file must not
  // pass its bit on.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_NE(readFile(target).find("<r>1</r>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Planted, XmlSaveTarget,
                         ::testing::Values(SaveTargetCase{"FileOpenToAll", Planted::kFileOpenToAll, true},
                                           SaveTargetCase{"SetuidFile", Planted::kSetuidFile, true},
                                           SaveTargetCase{"Fifo", Planted::kFifo, true},
                                           SaveTargetCase{"LinkToAnotherFolderOnTheWay",
                                                          Planted::kLinkOnTheWay, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener on loopback that records whether anybody connected.
class LoopbackListener {
 public:
  // The address is zero-initialized, so port 0 is bound and the kernel picks a free port;
  // getsockname then reads the chosen port back into address.
  LoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_.get(), 4) != 0 ||
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }
  // A listening socket polls readable once a connection waits in its backlog; nothing ever
  // accepts, so a connection stays visible here. The wait is 100 ms.
  bool someoneConnected() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return poll(&p, 1, 100) > 0;
  }

 private:
  // Closed by UniqueFd when the listener goes out of scope.
  zov::platform::UniqueFd fd_;
  int port_ = 0;
};

// Three documents point at a local file through an external entity, at the loopback listener
// through an external entity, and at it again as an external DTD. Each is loaded both as text and
// from a file. Refusing to load is fine, but a loaded document must never show the file's
// contents, and no connection may reach the listener.
TEST(XmlParser, ExternalEntitiesAreNeverLoaded) {
  TempDir dir;
  writeFile(dir / "secret.txt", "TOPSECRET");
  LoopbackListener listener;
  const std::string fileEntity = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                 (dir / "secret.txt") + "\">]><r><v>&x;</v></r>";
  const std::string netEntity = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:" +
                                std::to_string(listener.port()) + "/e\">]><r><v>&x;</v></r>";
  const std::string netDtd =
      "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:" + std::to_string(listener.port()) +
      "/d.dtd\"><r><v>1</v></r>";
  for (const std::string& text : {fileEntity, netEntity, netDtd}) {
    writeFile(dir / "in.xml", text);
    for (int fromPath = 0; fromPath < 2; ++fromPath) {
      XMLParser parser;
      bool loaded = fromPath ? parser.initWithXMLPath(dir / "in.xml") : parser.initWithXMLString(text);
      // Refusing the document is an accepted answer; only a successful load has to be checked.
      if (!loaded) continue;
      std::string xml;
      ASSERT_TRUE(parser.getXMLString(xml));
      EXPECT_EQ(xml.find("TOPSECRET"), std::string::npos) << xml;
      std::string value;
      if (parser.stringValueForXQuery("/r/v", value)) {
        EXPECT_EQ(value.find("TOPSECRET"), std::string::npos);
      }
    }
  }
  EXPECT_FALSE(listener.someoneConnected());
}

// Entity a is 40 characters and each of b through i holds ten references to the one before, so i
// would expand to 40 × 10^8 = 4,000,000,000 characters. The parser must either refuse the document
// or keep the value under 10 million characters.
TEST(XmlParser, EntityExpansionBombIsRefused) {
  std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  const char* previous = "a";
  std::vector<std::string> names = {"b", "c", "d", "e", "f", "g", "h", "i"};
  for (const std::string& name : names) {
    bomb += "<!ENTITY " + name + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + previous + ";";
    bomb += "\">";
    // name refers to an element of names, which is never changed, so this pointer stays valid for
    // the next round.
    previous = name.c_str();
  }
  bomb += "]><r>&i;</r>";
  XMLParser parser;
  if (parser.initWithXMLString(bomb)) {
    std::string value;
    parser.stringValueForXQuery("/r", value);
    EXPECT_LT(value.size(), 10u * 1000 * 1000);
  }
}

// Eight threads each run 50 rounds, each round with a malformed document, a valid one and a
// malformed query. Each thread writes only its own slot of good, so no counter is shared, and
// every slot must reach 50.
TEST(XmlParser, ParsersOnSeparateThreads) {
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 50; ++i) {
        XMLParser parser;
        bool malformedRefused = !parser.initWithXMLString("<r><broken></r>");
        XMLParser ok;
        std::string value;
        bool loaded = ok.initWithXMLString(kValidation) && ok.stringValueForXQuery("//segmentCount", value) &&
                      value == "3" && !ok.nodeExistsXQuery("/[");
        // The bool adds as 0 or 1, so a slot reaches 50 only if every round passed.
        good[static_cast<size_t>(t)] += malformedRefused && loaded;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : good) EXPECT_EQ(count, 50);
}

}  // namespace
}  // namespace qubo
