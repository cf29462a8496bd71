/*
 * Reads a library's version from a named ELF section without loading the library. The file is
 * opened read-only and must be a non-empty regular file. `readElfSection` then fills the section
 * bytes or a reason. `versionText` cuts the bytes at the first NUL and picks a parser: an XML
 * property list when the trimmed text starts with '<', otherwise "key=value" lines. The
 * CFBundleVersion string found goes to `parseVersion`. No state is kept between calls; each
 * failing step logs and returns false.
 */
#include "foundation/files/dylib_version.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/logging/log_level.h"
#include "foundation/strings/version.h"
#include "foundation/threads/utils_log.h"
#include "platform/elf_section_reader.h"
#include "platform/unique_fd.h"

namespace qubo {
namespace {

constexpr const char* kComponent = "FileUtils";
constexpr const char* kSub = "getDylibVersion";
constexpr const char* kVersionKey = "CFBundleVersion";

// Deleters that hand libxml's document and strings back to libxml, so they are freed on every
// return path.
struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

bool isElement(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Skips text, comment and whitespace nodes among siblings. The result is the node itself when it
// is already an element, or null at the end.
const xmlNode* nextElement(const xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// The text of the node and all its descendants, joined. A null result from libxml gives an empty
// string.
std::string textOf(const xmlNode* node) {
  std::unique_ptr<xmlChar, XmlCharFree> content(xmlNodeGetContent(node));
  return content ? reinterpret_cast<const char*>(content.get()) : "";
}

// The string of `key` in the top dictionary of an XML property list; nullopt when the text is not a
// property list whose top is a dictionary, or the key has no string.
std::optional<std::string> propertyListString(const std::string& text, const char* key, bool& isDictionary) {
  // No network, no DTD, no entity expansion: the text comes from a file not yet verified.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // Reset only after parsing, so a document that fails to parse reports false.
  isDictionary = false;
  if (!doc) return std::nullopt;
  const xmlNode* top = xmlDocGetRootElement(doc.get());
  // Accepts either a <plist> root wrapping the dictionary or a bare <dict> root.
  if (isElement(top, "plist")) top = nextElement(top->children);
  if (!isElement(top, "dict")) return std::nullopt;
  isDictionary = true;
  // Walks the dictionary's children as key, value pairs. On a match only a <string> value counts;
  // any other value type ends the search with nullopt.
  for (const xmlNode* node = nextElement(top->children); node != nullptr; node = nextElement(node->next)) {
    if (!isElement(node, "key")) continue;
    const xmlNode* value = nextElement(node->next);
    if (textOf(node) == key) {
      if (isElement(value, "string")) return textOf(value);
      return std::nullopt;
    }
    // Steps over the value, so the next pass starts at the following key. A key with nothing after
    // it ends the walk.
    node = value;
    if (node == nullptr) break;
  }
  return std::nullopt;
}

// Strips spaces, tabs and carriage returns at both ends, so CRLF lines compare cleanly. A text of
// only blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value of `key` among "key=value" lines.
std::optional<std::string> keyValueString(std::string_view text, const char* key) {
  // Lines are taken one at a time, and the first whose trimmed key matches wins. For example "A =
  // 1\nCFBundleVersion = 5.6.7" gives "5.6.7". Lines without '=' are skipped.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && trim(line.substr(0, equals)) == key) {
      return std::string(trim(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> versionText(std::string section) {
  // A section made from a C string array carries its terminating NUL bytes.
  const size_t nul = section.find('\0');
  if (nul != std::string::npos) section.resize(nul);
  const std::string_view body = trim(section);
  // The parser is chosen by the first non-blank character; anything not starting with '<' is read
  // as key=value lines.
  if (!body.empty() && body.front() == '<') {
    bool isDictionary = false;
    return propertyListString(section, kVersionKey, isDictionary);
  }
  return keyValueString(body, kVersionKey);
}

}  // namespace

bool getDylibVersion(const std::string& path, int32_t (&version)[4], Logger* logger) {
  // O_NONBLOCK keeps the open from blocking when the path is a FIFO, and O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  zov::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    utilsLog(logger, kLogError, kComponent, kSub, "Error Failed open the dylib %s while getting its version",
             path.c_str());
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    utilsLog(logger, kLogError, kComponent, kSub, "Error Failed to fstat file '%s' while getting its version",
             path.c_str());
    return false;
  }
  // Directories, devices and empty files are refused before any section is read.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    utilsLog(logger, kLogError, kComponent, kSub, "Error Failed map the dylib %s while getting its version",
             path.c_str());
    return false;
  }

  std::string section;
  std::string reason;
  std::optional<std::string> text;
  if (zov::platform::readElfSection(file.get(), kLibraryInfoSection, section, reason)) {
    text = versionText(std::move(section));
    // Replaces the reader's reason when the section was found but held no version string.
    if (!text) reason = "no CFBundleVersion string in the information list";
  }
  if (!text) {
    // The detailed reason goes out at debug level, ahead of the error line.
    utilsLog(logger, kLogDebug, kComponent, kSub, "%s: %s", path.c_str(), reason.c_str());
    utilsLog(logger, kLogError, kComponent, kSub, "Error Failed to get the dylib %s  version", path.c_str());
    return false;
  }
  parseVersion(*text, version);
  utilsLog(logger, kLogInfo, kComponent, kSub, "Version for the dylib %s successfully obtained",
           path.c_str());
  return true;
}

}  // namespace qubo
