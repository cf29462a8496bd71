#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "localisation/zstring.h"

namespace vornik_private {
class DictionaryImpl;
}

namespace vornik {

// Keys (bytes) to localised texts, read once from a text or binary dictionary file and then only
// looked up; look-ups may then run on any number of threads.
class Dictionary {
 public:
  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Reads a whole dictionary file from a seekable stream standing at its start. Problems inside
  // the file show only as missing entries; allocation and conversion exceptions pass through.
  void Read(std::istream& input);
  // The text of "$$$<key>=<default>" (or "<key>=<default>"): the entry's value, else the default
  // with its escapes expanded. `selector` converts the default from 8-bit text (code 0: widened).
  ZString Lookup(std::string_view keyText, const uint32_t* selector = nullptr) const;

  // 0 while entries live in the hash table, 2 after a version-2 binary file was read.
  int storageMode() const;
  // The text block of the last version-2 file read.
  const std::string& headerText() const;

 private:
  std::unique_ptr<vornik_private::DictionaryImpl> impl_;
};

}  // namespace vornik
