#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml/tx_node.h"

namespace qubo {

class Logger;

// Reads, queries and builds one XML document (libxml2 underneath).
//
// Loading: `initWithXMLPath` parses tolerantly (recover mode: a file with slightly broken markup
// still loads when a root element comes out of it); `initWithXMLString` is strict. A second load is
// refused. Whitespace-only text between elements is dropped. Network access, external entities and
// DTD loading are always off, so untrusted text (server replies, IPC messages) is safe to parse.
//
// Queries are XPath 1.0 expressions ("/applications/application", "//asset/actions/action",
// "/msg/msgId"). Node and list handles, and every element the parser creates, are owned by the
// parser and stay valid until it is destroyed; memory grows with each query until then.
//
// Element values are raw text: "&", "<" and quotes are escaped on output, never read as markup.
// `addChildToNode(node, parent)` moves a node inside this parser's document; a node of another
// parser's document is copied instead, so both parsers keep valid handles and may be destroyed in
// any order.
//
// Never throws. Failures are false, null handles or empty maps; out-parameters are left untouched
// on failure. One thread at a time per parser; separate parsers may be used on separate threads.
class XMLParser {
 public:
  XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;
  ~XMLParser();

  bool initWithXMLPath(const std::string& path);
  bool initWithXMLString(const std::string& text);
  bool isInitialized() const;
  // Pretty-printed UTF-8, written atomically as qubo::writeFile writes (temporary file in the same
  // folder, then rename; no planted link followed on the way), mode 0644 whatever was at `path`.
  bool saveToFile(const std::string& path);

  bool nodeExistsXQuery(const std::string& query);
  bool stringValueForXQuery(const std::string& query, std::string& value);
  TXNode getNodeForXQuery(const std::string& query);
  // `count` may be null; it is written only when a list is returned.
  TXNodeList getNodeListForXQuery(const std::string& query, int* count);
  TXNode getNodeAtIndexFromNodeList(TXNodeList list, int index);
  bool getRootNode(TXNode& node);

  // XML text of the first child of `node` that is not a comment (a text child counts).
  bool getNodeXMLString(TXNode node, std::string& text);
  // XML text of `node` itself, tags included.
  bool getNodeXMLStringOfNode(TXNode node, std::string& text);
  // Child elements of `node`: name to string value, the first occurrence of a name winning.
  std::map<std::string, std::string> getMapFromNode(TXNode node);
  void getMapFromNode(std::map<std::string, std::string>& map, TXNode node);
  // One pair: the node's name to its string value; empty for a comment or a text node.
  std::map<std::string, std::string> getMapOfNode(TXNode node);
  std::map<std::string, std::string> getAttributeMapFromNode(TXNode node);
  void getAttributeMapFromNode(std::map<std::string, std::string>& map, TXNode node);

  // A new, unattached element holding `value` as its only text; needs no loaded document.
  bool createNodeWithNameAndValue(const std::string& name, const std::string& value, TXNode& node);
  bool addChildToNode(const std::string& name, const std::string& value, TXNode parent);
  bool addChildToNode(const std::string& name, const std::string& value, TXNode parent, TXNode& newNode);
  bool addChildToNode(TXNode node, TXNode parent);
  bool addAttributeToNode(TXNode node, const std::string& name, const std::string& value);
  // The whole document, pretty-printed UTF-8.
  bool getXMLString(std::string& text);

 private:
  struct State;

  Logger* logger_ = nullptr;  // never set, so the parser's messages (through utilsLog) are dropped
  std::unique_ptr<State> state_;
};

}  // namespace qubo
