/*
 * Builds UTF-16 dictionary text in either byte order, feeds bytes to a Dictionary through a binary
 * string stream, and reads a lookup back as plain units.
 */
#pragma once

#include <sstream>
#include <string>

#include "localisation/dictionary.h"

// Small in-memory dictionary files for the localisation tests.
namespace vornik::testing {

// Low byte first, preceded by the FF FE mark unless `mark` is false.
inline std::string utf16le(std::u16string_view text, bool mark = true) {
  std::string bytes;
  if (mark) bytes += "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// High byte first, always preceded by the FE FF mark.
inline std::string utf16be(std::u16string_view text) {
  std::string bytes = "\xFE\xFF";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

inline void readInto(Dictionary& dictionary, const std::string& bytes) {
  std::istringstream input(bytes, std::ios::binary);
  dictionary.Read(input);
}

// The looked-up text as UTF-16 units, without the terminating 0.
inline std::u16string lookUp(const Dictionary& dictionary, std::string_view keyText, const uint32_t* selector = nullptr) {
  const ZString text = dictionary.Lookup(keyText, selector);
  std::u16string units(text.Length(), u'\0');
  text.GetUnicode(units.data(), text.Length(), false);
  // The buffer was sized to Length(), which counts the 0 that GetUnicode writes last; that 0 is
  // dropped here.
  units.pop_back();
  return units;
}

}  // namespace vornik::testing
