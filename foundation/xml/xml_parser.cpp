/*
 * Implements XMLParser on libxml2. It loads one document from a file or a string, answers XPath
 * queries by handing out raw node pointers as TXNode handles, and creates, moves or copies
 * elements. Each parser keeps its state in State: the loaded document, a scratch document for
 * elements made before any load, the loose nodes the destructor frees, and the stored node lists
 * that TXNodeList handles point to. libxml2 calls that can report errors run inside an
 * ErrorCapture, which takes over the error handlers and keeps the first message for the log.
 * Queries and serialisation need a loaded document, but creating elements does not.
 */
#include "foundation/xml/xml_parser.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "foundation/files/file_utils.h"
#include "foundation/threads/utils_log.h"
#include "platform/unique_fd.h"

namespace qubo {

// Holds the result of one query. The pointers point into the parser's document, and the list does
// not own the nodes.
struct TXNodeListOpaque {
  std::vector<xmlNodePtr> nodes;
};

namespace {

// Every message from this file carries this component and an empty sub-component.
constexpr const char* kComponent = "XMLParser";
constexpr int kDebug = 20;
constexpr int kWarn = 40;

// Network off, no entity loading, names not interned in a per-document dictionary (so nodes can be
// moved and copied between documents safely), formatting whitespace dropped.
constexpr int kStrictOptions =
    XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Only file loading uses recover mode. String loading stays strict and also checks wellFormed.
constexpr int kTolerantOptions = kStrictOptions | XML_PARSE_RECOVER;

// No XML read by the system needs anything outside the document, and untrusted documents must not
// reach files or the network through entities or DTDs.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// call_once makes the library setup and the entity-loader override run once per process, however
// many parsers are built and on however many threads.
void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternalEntity);
  });
}

// Keeps libxml2 quiet on stderr while it runs on this thread and collects the first error text.
class ErrorCapture {
 public:
  // Saves the current handlers before it installs its own, so the destructor can put them back.
  // When captures nest in scopes, each one restores the handlers that were in place before it.
  ErrorCapture() {
    oldGeneric_ = xmlGenericError;
    oldGenericContext_ = xmlGenericErrorContext;
    oldStructured_ = xmlStructuredError;
    oldStructuredContext_ = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(this, &ErrorCapture::onGeneric);
    xmlSetStructuredErrorFunc(this, &ErrorCapture::onStructured);
  }
  // libxml2 keeps `this` as the callback context, so the object must stay at one address while its
  // handlers are installed.
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  ~ErrorCapture() {
    xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
    xmlSetStructuredErrorFunc(oldStructuredContext_, oldStructured_);
  }

  static void onStructured(void* self, xmlErrorPtr error) {
    if (error != nullptr && error->message != nullptr) static_cast<ErrorCapture*>(self)->add(error->message);
  }
  // Stores the format text itself. The variadic arguments are never substituted into it.
  static void onGeneric(void* self, const char* message, ...) {
    if (message != nullptr) static_cast<ErrorCapture*>(self)->add(message);
  }

  bool any() const { return count_ > 0; }
  const std::string& text() const { return text_; }
  // Gives a fallback text when a failure raised no message, for example when the parser context
  // could not be allocated.
  const char* c_str() const { return text_.empty() ? "unknown error" : text_.c_str(); }

 private:
  // Counts every message but keeps only the first, with trailing newlines and spaces removed:
  // "Premature end of data \n" is stored as "Premature end of data".
  void add(const char* message) {
    ++count_;
    if (!text_.empty()) return;
    text_ = message;
    while (!text_.empty() && (text_.back() == '\n' || text_.back() == ' ')) text_.pop_back();
  }

  xmlGenericErrorFunc oldGeneric_;
  void* oldGenericContext_;
  xmlStructuredErrorFunc oldStructured_;
  void* oldStructuredContext_;
  int count_ = 0;
  std::string text_;
};

// These deleters let std::unique_ptr free each libxml2 object with its own free function on every
// return path.
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XPathContextDeleter {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ParserContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct XmlCharDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;
struct OutputBufferDeleter {
  void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
};

// xmlChar is unsigned char, and these casts switch between libxml2 and C++ strings without
// copying. The pointer from xstr points into `text`, so the string must outlive every use of it.
const char* str(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
const xmlChar* xstr(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// A TXNode is the xmlNodePtr itself, cast; no table or lookup stands between a handle and its
// node.
xmlNodePtr toNode(TXNode node) { return reinterpret_cast<xmlNodePtr>(node); }
TXNode toHandle(xmlNodePtr node) { return reinterpret_cast<TXNode>(node); }

// Null counts as whitespace-only. Only space, tab, newline and carriage return count as layout, so
// " \n " is removed while " x " is kept whole.
bool isWhitespaceOnly(const xmlChar* text) {
  if (text == nullptr) return true;
  for (; *text != 0; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

// Whitespace-only text is layout, not content: drop it everywhere, as callers expect element values
// and first children without the indentation of the file.
void dropWhitespaceText(xmlNodePtr node) {
  // `next` is read before the child may be freed. Recursion goes only into elements, so comments
  // and CDATA sections are never removed.
  xmlNodePtr child = node->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && isWhitespaceOnly(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      dropWhitespaceText(child);
    }
    child = next;
  }
}

// Full name as written: "prefix:local" for a namespaced node.
std::string nodeName(xmlNodePtr node) {
  // A node without a name gives "". For <a:item xmlns:a="..."> the result is "a:item", and without
  // a prefix it is "item". Only elements and attributes look at the namespace.
  if (node->name == nullptr) return {};
  std::string name;
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns != nullptr &&
      node->ns->prefix != nullptr) {
    name = str(node->ns->prefix);
    name += ':';
  }
  name += str(node->name);
  return name;
}

// Returns the XPath string value, which for an element joins all descendant text:
// <a><b>1</b><c>2</c></a> gives "12". A null result becomes an empty string.
std::string stringValue(xmlNodePtr node) {
  XmlText text(xmlXPathCastNodeToString(node));
  return text ? std::string(str(text.get())) : std::string();
}

// UTF-8 serialisation of one node, non-ASCII characters kept as they are.
bool serialiseNode(xmlNodePtr node, bool format, std::string& out) {
  // With no encoder the buffer receives the UTF-8 bytes as they are. ErrorCapture keeps libxml2
  // output off stderr. The error flag is checked after the flush, so a failed write returns false
  // and leaves `out` untouched.
  std::unique_ptr<xmlOutputBuffer, OutputBufferDeleter> buffer(xmlAllocOutputBuffer(nullptr));
  if (!buffer) return false;
  ErrorCapture quiet;
  xmlNodeDumpOutput(buffer.get(), node->doc, node, 0, format ? 1 : 0, "UTF-8");
  xmlOutputBufferFlush(buffer.get());
  if (buffer->error != 0) return false;
  const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
  size_t size = xmlOutputBufferGetSize(buffer.get());
  // Copies exactly `size` bytes rather than stopping at the first NUL.
  out.assign(content != nullptr ? str(content) : "", content != nullptr ? size : 0);
  return true;
}

// Logs the caller's message when the handle is null and returns the node either way. Callers stop
// on null.
xmlNodePtr requireNode(Logger* logger, TXNode handle, const char* nullMessage) {
  xmlNodePtr node = toNode(handle);
  if (node == nullptr) utilsLog(logger, kDebug, kComponent, "", "%s", nullMessage);
  return node;
}

// Walks up from `node` through its parents and is true when `candidate` is `node` or one of its
// ancestors. addChildToNode uses it to refuse putting a node under itself or its own descendant.
bool isAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr walk = node; walk != nullptr; walk = walk->parent) {
    if (walk == candidate) return true;
  }
  return false;
}

// Only these kinds may become an element's child. Attributes, documents, DTDs and namespace
// declarations are refused.
bool isMovableKind(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// Evaluation of one query: a node set (namespace entries left out) or a single atomic value.
struct QueryResult {
  bool ok = false;  // evaluated without error
  std::string error;
  // True even for an empty set, so callers still check `nodes.empty()`.
  bool isNodeSet = false;
  std::vector<xmlNodePtr> nodes;
  std::unique_ptr<xmlXPathObject, XPathObjectDeleter> value;  // a non-node-set result
};

}  // namespace

struct XMLParser::State {
  // Null until an init call succeeds. After that a second init is refused, so the document is
  // never replaced.
  xmlDocPtr document = nullptr;
  // Holds the elements this parser creates before they are attached to a document.
  xmlDocPtr scratch = nullptr;
  // Every element the parser created and every node it detached: freed at the end unless attached.
  std::vector<xmlNodePtr> loose;
  // A deque, so appending a list never moves the earlier ones and every TXNodeList already handed
  // out stays valid until destruction.
  std::deque<TXNodeListOpaque> lists;

  // True for either of this parser's documents. Nodes in these two are moved between them rather
  // than copied.
  bool owns(xmlDocPtr doc) const { return doc != nullptr && (doc == document || doc == scratch); }

  // Noted once, however often it is detached: the destructor frees each loose node exactly once.
  void keepLoose(xmlNodePtr node) {
    // A linear search, so each call costs time in proportion to the number of loose nodes.
    if (std::find(loose.begin(), loose.end(), node) == loose.end()) loose.push_back(node);
  }

  // Once a document is loaded, new elements belong to it directly. Before that they go into a
  // scratch document made on first use. Returns null if xmlNewDoc fails.
  xmlDocPtr docForNewNodes() {
    if (document != nullptr) return document;
    if (scratch == nullptr) scratch = xmlNewDoc(BAD_CAST "1.0");
    return scratch;
  }

  // Logs "XML Not initialized" and the operation's own message when no document is loaded.
  bool requireDocument(Logger* logger, const std::string& operationMessage) const {
    if (document != nullptr) return true;
    utilsLog(logger, kDebug, kComponent, "", "XML Not initialized");
    utilsLog(logger, kDebug, kComponent, "", "%s", operationMessage.c_str());
    return false;
  }

  // Evaluates against the loaded document. The context's error hook sends evaluation errors to
  // this call's capture, so a failed query carries its first message. libxml2 stores namespace
  // entries in a node set as copies freed with the result object, so they are left out of `nodes`.
  QueryResult evaluate(const std::string& query) const {
    QueryResult result;
    ErrorCapture errors;
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document));
    if (!context) {
      result.error = "cannot create an XPath context";
      return result;
    }
    context->error = &ErrorCapture::onStructured;
    context->userData = &errors;
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> object(
        xmlXPathEvalExpression(xstr(query), context.get()));
    if (!object) {
      result.error = errors.c_str();
      return result;
    }
    result.ok = true;
    if (object->type == XPATH_NODESET) {
      result.isNodeSet = true;
      if (object->nodesetval != nullptr) {
        for (int i = 0; i < object->nodesetval->nodeNr; ++i) {
          xmlNodePtr node = object->nodesetval->nodeTab[i];
          if (node != nullptr && node->type != XML_NAMESPACE_DECL) result.nodes.push_back(node);
        }
      }
    } else {
      // Moving keeps an atomic result alive past this call. A node-set object is freed on return,
      // but its node pointers stay valid because the nodes belong to the document.
      result.value = std::move(object);
    }
    return result;
  }
};

// initLibxml runs before this parser can parse anything.
XMLParser::XMLParser() : state_(std::make_unique<State>()) { initLibxml(); }

XMLParser::~XMLParser() {
  // Decide first, free afterwards: freeing a loose element frees its attached descendants too.
  std::vector<xmlNodePtr> unattached;
  // A node that has a parent was attached somewhere and is freed with that tree. Only nodes still
  // without a parent are freed here.
  for (xmlNodePtr node : state_->loose) {
    if (node->parent == nullptr) unattached.push_back(node);
  }
  for (xmlNodePtr node : unattached) xmlFreeNode(node);
  if (state_->document != nullptr) xmlFreeDoc(state_->document);
  if (state_->scratch != nullptr) xmlFreeDoc(state_->scratch);
}

bool XMLParser::initWithXMLPath(const std::string& path) {
  if (state_->document != nullptr) {
    utilsLog(logger_, kWarn, kComponent, "",
             "Error Description : XML is already initialized, trying to initilize again.");
    return false;
  }
  std::string bytes;
  std::string readError;
  {
    // O_NONBLOCK keeps open from hanging on a FIFO path, and the fstat check then rejects anything
    // that is not a regular file. The descriptor is closed when this block ends.
    zov::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd) {
      readError = std::strerror(errno);
    } else if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      readError = "not a regular file";
    } else if (info.st_size > INT_MAX) {
      readError = "file too large";
    } else {
      // Reads until end of file instead of trusting st_size, and retries when interrupted by
      // EINTR. The size is checked again inside the loop because the file may grow while it is
      // read.
      char chunk[65536];
      for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          readError = std::strerror(errno);
          break;
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
        if (bytes.size() > INT_MAX) {
          readError = "file too large";
          break;
        }
      }
    }
  }
  if (!readError.empty()) {
    utilsLog(logger_, kWarn, kComponent, "", "ERROR invalid xml file path. Could not read data from path %s",
             path.c_str());
    utilsLog(logger_, kWarn, kComponent, "", "Error Description %s", readError.c_str());
    return false;
  }

  ErrorCapture errors;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
  DocPtr doc;
  // If the context cannot be allocated, doc stays null and the code falls through to the error
  // path with the fallback text.
  if (context) {
    doc.reset(xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                kTolerantOptions));
  }
  // Recover mode repairs what it can; a document with a root element counts as loaded.
  if (doc && xmlDocGetRootElement(doc.get()) != nullptr) {
    dropWhitespaceText(xmlDocGetRootElement(doc.get()));
    // From here State owns the document and the destructor frees it.
    state_->document = doc.release();
    return true;
  }
  utilsLog(logger_, kWarn, kComponent, "", "Error in initWithXMLPath %s", path.c_str());
  utilsLog(logger_, kWarn, kComponent, "", "Error Description %s", errors.c_str());
  return false;
}

bool XMLParser::initWithXMLString(const std::string& text) {
  if (state_->document != nullptr) {
    utilsLog(logger_, kWarn, kComponent, "",
             "Error Description : XML is already initialized, tring to initilize again.");
    return false;
  }
  // The length is passed to libxml2 as an int.
  if (text.size() > INT_MAX) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in initWithXMLString, error description - %s",
             "text too large");
    return false;
  }
  ErrorCapture errors;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
  DocPtr doc;
  if (context) {
    doc.reset(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                kStrictOptions));
  }
  // Accepts only a well-formed document with a root element; anything less is refused.
  if (doc && context->wellFormed && xmlDocGetRootElement(doc.get()) != nullptr) {
    dropWhitespaceText(xmlDocGetRootElement(doc.get()));
    state_->document = doc.release();
    return true;
  }
  utilsLog(logger_, kDebug, kComponent, "", "Error in initWithXMLString, error description - %s",
           errors.c_str());
  return false;
}

bool XMLParser::isInitialized() const { return state_->document != nullptr; }

bool XMLParser::saveToFile(const std::string& path) {
  // An empty path is refused before serialising. getXMLString logs and fails when no document is
  // loaded.
  if (path.empty()) return false;
  std::string text;
  if (!getXMLString(text)) return false;
  // Readable by everyone, as the launch XML must be read by the user's client; never the mode of
  // whatever sat at the target before.
  return writeFile(path, text, 0644);
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  if (!state_->requireDocument(logger_, "Error in nodeExistsXQuery for query - " + query)) return false;
  QueryResult result = state_->evaluate(query);
  bool exists = false;
  // An evaluation error leaves `exists` false. The number from count(//missing) is 0 and takes the
  // default branch, so it still reports true. Only an empty node set, false or an empty string
  // give false.
  if (result.ok && result.isNodeSet) {
    exists = !result.nodes.empty();
  } else if (result.ok) {
    // An atomic answer is one item, except an empty string or false.
    switch (result.value->type) {
      case XPATH_BOOLEAN:
        exists = result.value->boolval != 0;
        break;
      case XPATH_STRING:
        exists = result.value->stringval != nullptr && result.value->stringval[0] != 0;
        break;
      default:
        exists = true;
    }
  }
  if (!exists) {
    utilsLog(logger_, kDebug, kComponent, "", "Node count < 0 in nodeExistsXQuery for query - %s",
             query.c_str());
  }
  return exists;
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& value) {
  if (!state_->requireDocument(logger_, "Error in stringValueForXQuery for query - " + query)) return false;
  QueryResult result = state_->evaluate(query);
  if (!result.ok || (result.isNodeSet && result.nodes.empty())) {
    utilsLog(logger_, kDebug, kComponent, "", "Node count < 0 in stringValueForXQuery for query - %s",
             query.c_str());
    return false;
  }
  // A node set gives the string value of its first node. An atomic result is converted, so the
  // number 3 gives "3" and true gives "true". `value` is written only on success.
  XmlText text(result.isNodeSet ? xmlXPathCastNodeToString(result.nodes.front())
                                : xmlXPathCastToString(result.value.get()));
  if (!text) {
    utilsLog(logger_, kDebug, kComponent, "",
             "Error is accessing property value in stringValueForXQuery for query - %s", query.c_str());
    return false;
  }
  value = str(text.get());
  return true;
}

TXNode XMLParser::getNodeForXQuery(const std::string& query) {
  if (!state_->requireDocument(logger_, "Error in getNodeForXQuery for query - " + query)) return nullptr;
  QueryResult result = state_->evaluate(query);
  // An atomic result has no nodes and is treated like an empty set.
  if (!result.ok || result.nodes.empty()) {
    utilsLog(logger_, kDebug, kComponent, "", "Node count < 0 in getNodeForXQuery for query - %s",
             query.c_str());
    return nullptr;
  }
  return toHandle(result.nodes.front());
}

TXNodeList XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
  if (!state_->requireDocument(logger_, "Error in getNodeListForXQuery for query - " + query)) return nullptr;
  QueryResult result = state_->evaluate(query);
  if (!result.ok) {
    utilsLog(logger_, kDebug, kComponent, "",
             "Node Not found in getNodeListForXQuery for query - %s - err( %s )", query.c_str(),
             result.error.c_str());
    return nullptr;
  }
  // An empty set returns null without logging and without writing `count`. Each successful call
  // adds one list to State, kept until destruction.
  if (result.nodes.empty() || result.nodes.size() > INT_MAX) return nullptr;
  TXNodeListOpaque& list = state_->lists.emplace_back();
  list.nodes = std::move(result.nodes);
  if (count != nullptr) *count = static_cast<int>(list.nodes.size());
  return &list;
}

TXNode XMLParser::getNodeAtIndexFromNodeList(TXNodeList list, int index) {
  if (!state_->requireDocument(logger_, "Error in getNodeAtIndexFromNodeList")) return nullptr;
  if (list == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getNodeAtIndexFromNodeList, TXNodeList is NULL");
    return nullptr;
  }
  // A list of 3 nodes accepts the indexes 0, 1 and 2.
  if (index < 0 || static_cast<size_t>(index) >= list->nodes.size()) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getNodeAtIndexFromNodeList, invalid index - %d ",
             index);
    return nullptr;
  }
  return toHandle(list->nodes[static_cast<size_t>(index)]);
}

bool XMLParser::getRootNode(TXNode& node) {
  xmlNodePtr root = state_->document != nullptr ? xmlDocGetRootElement(state_->document) : nullptr;
  if (root == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getRootNode");
    return false;
  }
  // `node` is written only when a root element exists.
  node = toHandle(root);
  return true;
}

bool XMLParser::getNodeXMLString(TXNode handle, std::string& text) {
  if (!state_->requireDocument(logger_, "Error in getNodeXMLString")) return false;
  xmlNodePtr node = requireNode(logger_, handle, "Error in getNodeXMLString, node is null");
  if (node == nullptr) return false;
  // A document handle serialises its root element itself, not a child of it.
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
    node = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
    if (node == nullptr) return false;
    return serialiseNode(node, false, text);
  }
  // Kinds that cannot have children fail here, and so do childless elements.
  bool hasChildren = node->type != XML_TEXT_NODE && node->type != XML_COMMENT_NODE &&
                     node->type != XML_CDATA_SECTION_NODE && node->type != XML_PI_NODE &&
                     node->children != nullptr;
  if (!hasChildren) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getNodeXMLString, current node is null");
    return false;
  }
  // <a><!--c--><b/></a> gives "<b/>", and <a>hi<b/></a> gives "hi". If every child is a comment
  // the result is false, with no log.
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_COMMENT_NODE) return serialiseNode(child, false, text);
  }
  return false;
}

bool XMLParser::getNodeXMLStringOfNode(TXNode handle, std::string& text) {
  if (!state_->requireDocument(logger_, "Error invalid access in getNodeXMLStringOfNode")) return false;
  xmlNodePtr node = requireNode(logger_, handle, "Error in getNodeXMLString, node is null");
  if (node == nullptr) return false;
  return serialiseNode(node, false, text);
}

void XMLParser::getMapFromNode(std::map<std::string, std::string>& map, TXNode handle) {
  // `map` is replaced by what the other overload returns, which is an empty map when that overload
  // fails.
  map = getMapFromNode(handle);
}

std::map<std::string, std::string> XMLParser::getMapFromNode(TXNode handle) {
  std::map<std::string, std::string> map;
  if (!state_->requireDocument(logger_, "Error in getMapFromNode")) return map;
  xmlNodePtr node = requireNode(logger_, handle, "getMapFromNode ... node is null");
  if (node == nullptr) return map;
  // A document node is accepted too, and then its children include the root element.
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) return map;
  // <cfg><a>1</a><b>2</b><a>3</a></cfg> gives {a:"1", b:"2"}.
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    map.emplace(nodeName(child), stringValue(child));  // emplace keeps the first occurrence
  }
  return map;
}

std::map<std::string, std::string> XMLParser::getMapOfNode(TXNode handle) {
  std::map<std::string, std::string> map;
  if (!state_->requireDocument(logger_, "Error in getMapOfNode")) return map;
  xmlNodePtr node = requireNode(logger_, handle, "getMapFromNode ... node is null");
  if (node == nullptr) return map;
  // <x>5</x> gives {"x":"5"}. Attributes and processing instructions are accepted too.
  if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE || node->type == XML_PI_NODE) {
    map.emplace(nodeName(node), stringValue(node));
  }
  return map;
}

void XMLParser::getAttributeMapFromNode(std::map<std::string, std::string>& map, TXNode handle) {
  map = getAttributeMapFromNode(handle);
}

std::map<std::string, std::string> XMLParser::getAttributeMapFromNode(TXNode handle) {
  std::map<std::string, std::string> map;
  if (!state_->requireDocument(logger_, "Error in getMapFromNode")) return map;
  xmlNodePtr node = requireNode(logger_, handle, "getMapFromNode ... node is null");
  if (node == nullptr) return map;
  if (node->type != XML_ELEMENT_NODE) return map;
  // Namespaced attributes keep their prefix as part of the key: xml:lang="en" gives
  // {"xml:lang":"en"}.
  for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    map.emplace(nodeName(reinterpret_cast<xmlNodePtr>(attribute)),
                stringValue(reinterpret_cast<xmlNodePtr>(attribute)));
  }
  return map;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value, TXNode& node) {
  xmlDocPtr doc = state_->docForNewNodes();
  xmlNodePtr element = nullptr;
  // xmlValidateName stops at the first NUL, so a name such as "a\0b" would otherwise be checked as
  // "a". That is why embedded NULs are tested separately.
  if (doc != nullptr && xmlValidateName(xstr(name), 0) == 0 && name.find('\0') == std::string::npos) {
    // Raw node and text: the value is character data, an "&" in it is not an entity reference.
    element = xmlNewDocRawNode(doc, nullptr, xstr(name), nullptr);
  }
  // An empty value gives an element with no children. If the text cannot be added, both nodes are
  // freed and `node` is left untouched.
  if (element != nullptr && !value.empty()) {
    xmlNodePtr text =
        xmlNewDocTextLen(doc, xstr(value), static_cast<int>(std::min<size_t>(value.size(), INT_MAX)));
    if (text == nullptr || xmlAddChild(element, text) == nullptr) {
      if (text != nullptr) xmlFreeNode(text);
      xmlFreeNode(element);
      element = nullptr;
    }
  }
  if (element == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  // push_back rather than keepLoose, because a new element cannot already be in the list. It stays
  // loose until it is attached, and is freed at destruction if it never is.
  state_->loose.push_back(element);
  node = toHandle(element);
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, TXNode parent) {
  TXNode ignored = nullptr;
  return addChildToNode(name, value, parent, ignored);
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, TXNode parent,
                               TXNode& newNode) {
  xmlNodePtr parentNode = toNode(parent);
  if (parentNode == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  // The parent is checked before anything is created. If the attach below fails, the new element
  // stays loose and is freed at destruction.
  if (parentNode->type != XML_ELEMENT_NODE) {
    utilsLog(logger_, kDebug, kComponent, "", "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  TXNode created = nullptr;
  if (!createNodeWithNameAndValue(name, value, created)) {
    utilsLog(logger_, kDebug, kComponent, "", "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  if (!addChildToNode(created, parent)) return false;
  newNode = created;
  return true;
}

bool XMLParser::addChildToNode(TXNode handle, TXNode parentHandle) {
  xmlNodePtr node = toNode(handle);
  xmlNodePtr parent = toNode(parentHandle);
  if (node == nullptr || parent == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  // Placing <a> under its own child <b> would make <a> its own ancestor, so it is refused.
  if (parent->type != XML_ELEMENT_NODE || !isMovableKind(node) || isAncestorOrSelf(node, parent)) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in addChildToNode, node cannot be placed under parent");
    return false;
  }
  // The owners match when both nodes are in the same document or both are in this parser's
  // documents, for example a scratch-made element going into the loaded document.
  bool sameOwner = node->doc == parent->doc || (state_->owns(node->doc) && state_->owns(parent->doc));
  // A text node appended after text is merged into it and freed by libxml2, so text always goes in
  // as a copy; a node of another parser's document is copied too, and its own document keeps it.
  bool copy = !sameOwner || node->type == XML_TEXT_NODE;
  if (!copy) {
    // Unlinking first detaches the node from its old parent. If the add then fails, the node is
    // now parentless, so it is noted as loose and freed at the end.
    xmlUnlinkNode(node);
    if (xmlAddChild(parent, node) == nullptr) {
      state_->keepLoose(node);
      return false;
    }
    return true;
  }
  // The 1 makes a deep copy, with attributes and all descendants, owned by the parent's document.
  xmlNodePtr duplicate = xmlDocCopyNode(node, parent->doc, 1);
  if (duplicate == nullptr) return false;
  if (xmlAddChild(parent, duplicate) == nullptr) {
    xmlFreeNode(duplicate);
    return false;
  }
  // For a node from another parser, the original is left in place and its own parser still owns
  // it.
  if (sameOwner) {
    // A move inside this parser: the old parent loses the node, which stays valid until the end.
    xmlUnlinkNode(node);
    state_->keepLoose(node);
  }
  return true;
}

bool XMLParser::addAttributeToNode(TXNode handle, const std::string& name, const std::string& value) {
  // Only elements take attributes. The name must be a valid XML name without an embedded NUL, for
  // the same reason as in createNodeWithNameAndValue.
  xmlNodePtr node = requireNode(logger_, handle, "Error in addAttributeToNode, node is null!");
  if (node == nullptr) return false;
  if (node->type != XML_ELEMENT_NODE || xmlValidateName(xstr(name), 0) != 0 ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  // xmlSetProp stores the value as text (no entity parsing) and replaces an attribute of that name.
  return xmlSetProp(node, xstr(name), xstr(value)) != nullptr;
}

bool XMLParser::getXMLString(std::string& text) {
  if (state_->document == nullptr) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getXMLString");
    return false;
  }
  xmlChar* memory = nullptr;
  int size = 0;
  {
    ErrorCapture quiet;
    // Serialising with an explicit encoding leaves the document's declared encoding as it was.
    xmlDocDumpFormatMemoryEnc(state_->document, &memory, &size, "UTF-8", 1);
  }
  // Wrapping the buffer frees it on every path, including failure.
  XmlText owned(memory);
  if (!owned || size < 0) {
    utilsLog(logger_, kDebug, kComponent, "", "Error in getXMLString");
    return false;
  }
  // The size is used rather than the terminator, so the whole buffer is copied.
  text.assign(str(owned.get()), static_cast<size_t>(size));
  return true;
}

}  // namespace qubo
