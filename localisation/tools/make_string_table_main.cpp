// Writes a stringTable.zdct from a UTF-8 source of "Key=Text" lines: UTF-16LE with a byte-order
// mark, one quoted entry "$$$/ZOV/Key=Text" per line, LF line ends.
//   make_string_table SOURCE.txt OUTPUT.zdct

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "localisation/text_codec.h"

namespace {

// Only ASCII letters and digits; any other character before the '=' rejects the line.
bool isKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Low byte first, so the U+FEFF written first becomes the FF FE mark.
void appendUnits(std::string& out, const std::u16string& units) {
  for (char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_string_table SOURCE.txt OUTPUT.zdct\n";
    return 2;
  }
  std::ifstream source(argv[1], std::ios::binary);
  if (!source) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  std::string output;
  appendUnits(output, u"\uFEFF");
  std::string line;
  int number = 0;
  while (std::getline(source, line)) {
    ++number;
    // Drops a CR so sources with CRLF line ends give the same entries.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    // Splits at the first '=': the key must be non-empty, while the text may itself contain '='.
    bool valid = equals != std::string::npos && equals > 0;
    for (size_t i = 0; valid && i < equals; ++i) valid = isKeyCharacter(line[i]);
    // A double quote would end the quoted entry early.
    valid = valid && line.find('"') == std::string::npos;
    std::u16string units;
    // The whole line, key included, must be valid UTF-8; any bad line ends the run with status 1
    // before anything is written.
    if (!valid || !vornik::decodeUtf8(reinterpret_cast<const uint8_t*>(line.data()), line.size(), units)) {
      std::cerr << argv[1] << ":" << number << ": not a Key=Text line in UTF-8\n";
      return 1;
    }
    appendUnits(output, u"\"$$$/ZOV/" + units + u"\"\n");
  }
  // The table goes to a .tmp file first and replaces the output only after it was written; the
  // inner block closes the stream before the rename.
  const std::string temporary = std::string(argv[2]) + ".tmp";
  {
    std::ofstream target(temporary, std::ios::binary | std::ios::trunc);
    target.write(output.data(), static_cast<std::streamsize>(output.size()));
    if (!target) {
      std::cerr << temporary << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[2]) != 0) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
