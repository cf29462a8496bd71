// libFuzzer target: load arbitrary bytes strictly (text) and tolerantly (file), then run queries and
// every read and build operation on whatever loaded. Input: the first line is an XPath query, the
// rest is the document.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/xml/xml_parser.h"
#include "platform/unique_fd.h"

namespace {

void exercise(qubo::XMLParser& parser, const std::string& query) {
  std::string text;
  int count = 0;
  parser.nodeExistsXQuery(query);
  parser.stringValueForXQuery(query, text);
  qubo::TXNodeList list = parser.getNodeListForXQuery(query, &count);
  for (int i = 0; list != nullptr && i < count && i < 16; ++i) {
    qubo::TXNode node = parser.getNodeAtIndexFromNodeList(list, i);
    parser.getNodeXMLString(node, text);
    parser.getNodeXMLStringOfNode(node, text);
    parser.getMapFromNode(node);
    parser.getMapOfNode(node);
    parser.getAttributeMapFromNode(node);
    parser.addChildToNode("fuzz", "a&b<c>", node);
    parser.addAttributeToNode(node, "fuzz", "\"&'");
  }
  qubo::TXNode root = nullptr;
  if (parser.getRootNode(root)) {
    qubo::TXNode moved = parser.getNodeForXQuery(query);
    parser.addChildToNode(moved, root);
    parser.getMapFromNode(root);
  }
  if (parser.getXMLString(text)) {
    qubo::XMLParser again;
    again.initWithXMLString(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string query = newline == std::string::npos ? "/*" : input.substr(0, newline);
  std::string document = newline == std::string::npos ? input : input.substr(newline + 1);

  qubo::XMLParser strict;
  if (strict.initWithXMLString(document)) exercise(strict, query);

  // The tolerant path reads a file; a memfd stands in for one.
  zov::platform::UniqueFd fd(memfd_create("fuzz-xml", MFD_CLOEXEC));
  if (fd && write(fd.get(), document.data(), document.size()) == static_cast<ssize_t>(document.size())) {
    qubo::XMLParser tolerant;
    if (tolerant.initWithXMLPath("/proc/self/fd/" + std::to_string(fd.get()))) exercise(tolerant, query);
  }
  return 0;
}
