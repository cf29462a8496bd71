// libFuzzer target: arbitrary bytes read as a dictionary file (text or binary), then looked up, read
// again after a version-2 file and used as locale preferences.
#include <cstdint>
#include <sstream>
#include <string>

#include "localisation/dictionary.h"
#include "localisation/locale_matcher.h"

namespace {

const char* const kKeys[] = {"$$$/ZOV/A=default", "/ZOV/Title", "$$$/ZOV/CancelButton=&Cancel#{tab}", "",
                             "$/x", "$$$/ZOV/K0=^[x^]"};

void lookUpAll(const vornik::Dictionary& dictionary) {
  for (const char* key : kKeys) {
    const vornik::ZString text = dictionary.Lookup(key);
    std::u16string units(text.Length(), u'\0');
    text.GetUnicode(units.data(), static_cast<uint32_t>(units.size()), false);
  }
}

// A small version-2 file with one keyed entry, so that the input is also read in storage mode 2.
std::string version2Seed() {
  std::string file = "ZString Binary Format";
  file += std::string("\x02\x00\x00", 3);
  const auto u32 = [&](uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { file.append(reinterpret_cast<const char*>(&v), 2); };
  u32(0);                   // header text
  u32(0);                   // first entry number
  file += 'Y';
  u32(1), u32(1), u32(1);   // slots, live, groups
  u32(1), u32(2);           // key and value area sizes
  u32(0), u16(1), u32(0), u16(2);
  file += "A";
  u16('v');
  u16(274 % 1021), u32(1), u32(0);
  u32(0);                   // extras
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    vornik::Dictionary dictionary;
    std::istringstream input(bytes, std::ios::binary);
    dictionary.Read(input);
    lookUpAll(dictionary);
  }
  {
    vornik::Dictionary dictionary;
    std::istringstream seed(version2Seed(), std::ios::binary);
    dictionary.Read(seed);
    std::istringstream input(bytes, std::ios::binary);
    dictionary.Read(input);
    lookUpAll(dictionary);
  }
  std::vector<std::string> locales = vornik::supportedUiLocales();
  vornik::matchSupportedLocales(locales, vornik::parseLocaleList(bytes.substr(0, 256)));
  return 0;
}
