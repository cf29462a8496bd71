/*
 * The public Dictionary forwards each call to DictionaryImpl. `read` looks at the first two bytes
 * for a UTF-16 byte-order mark and picks a line reader from them. It then tests for the binary
 * magic, which comes after any mark, and sends binary files to `readBinary`. Otherwise each
 * non-empty line goes through `addLine` into the hash table, or into the index once the storage
 * mode is 2 or more. `lookup` parses its key the same way, searches the same store and falls back
 * to the text after '='.
 */
#include "localisation/dictionary.h"

#include <array>
#include <cstring>

#include "localisation/dictionary_impl.h"
#include "localisation/dictionary_reader.h"

namespace vornik {

Dictionary::Dictionary() : impl_(std::make_unique<vornik_private::DictionaryImpl>()) {}
Dictionary::~Dictionary() = default;

void Dictionary::Read(std::istream& input) { impl_->read(input); }

ZString Dictionary::Lookup(std::string_view keyText, const uint32_t* selector) const {
  return impl_->lookup(keyText, selector);
}

int Dictionary::storageMode() const { return impl_->storageMode(); }
const std::string& Dictionary::headerText() const { return impl_->headerText(); }

}  // namespace vornik

namespace vornik_private {
namespace {

constexpr std::string_view kBinaryMagic = "ZString Binary Format";
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

// The entry of a line: between the first double quote not right after a backslash and the next one,
// else the whole line.
std::u16string_view quotedEntry(std::u16string_view line) {
  // A quote right after a backslash is not a delimiter. So the line `"$$$/a=x\"y"` yields the
  // entry `$$$/a=x\"y`.
  const auto isQuote = [&](size_t i) { return line[i] == u'"' && (i == 0 || line[i - 1] != u'\\'); };
  size_t open = 0;
  while (open < line.size() && !isQuote(open)) ++open;
  if (open == line.size()) return line;
  size_t close = open + 1;
  while (close < line.size() && !isQuote(close)) ++close;
  // When there is an opening quote but no closing one, `close` ends at the line's size and the
  // entry runs to the end of the line.
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

void DictionaryImpl::read(std::istream& input) {
  std::array<uint8_t, 2> mark{};
  input.read(reinterpret_cast<char*>(mark.data()), 2);
  const bool complete = input.gcount() == 2;
  // The mark is read low byte first: the bytes FF FE give 0xFEFF and choose UnicodeReader, while
  // FE FF give 0xFFFE and choose the swapped reader.
  const char16_t unit = static_cast<char16_t>(mark[0] | (mark[1] << 8));
  std::unique_ptr<DictionaryReader> reader;
  std::streamoff start = 2;
  if (complete && unit == kByteOrderMark) {
    reader = std::make_unique<UnicodeReader>(input);
  } else if (complete && unit == kSwappedByteOrderMark) {
    reader = std::make_unique<ByteSwapUnicodeReader>(input);
  } else {
    // This branch also covers files shorter than 2 bytes. The flags that a short read set are
    // cleared, and the stream is rewound so that the 8-bit reader and the magic test start at byte
    // 0.
    input.clear();
    input.seekg(0);
    start = 0;
    reader = std::make_unique<MultibyteReader>(input);
  }

  std::array<char, kBinaryMagic.size()> magic{};
  input.read(magic.data(), magic.size());
  const bool binary = static_cast<size_t>(input.gcount()) == magic.size() &&
                      std::memcmp(magic.data(), kBinaryMagic.data(), magic.size()) == 0;
  // A file shorter than the magic leaves eof and fail set, and the `seekg` calls that follow would
  // fail unless the flags are cleared first.
  input.clear();
  if (binary) {
    // A byte-order mark in front of a binary file is skipped rather than read as its header.
    readBinary(input, start);
    return;
  }
  // Rewinding to 0 makes the reader read the byte-order mark again as the first unit, which is
  // removed below.
  input.seekg(0);
  std::u16string line;
  bool first = true;
  while (reader->readLine(line)) {
    std::u16string_view text = line;
    // The byte-order mark comes back in front of the first line; it is not part of its key.
    if (first && start == 2 && !text.empty() && text.front() == kByteOrderMark) text.remove_prefix(1);
    first = false;
    // Blank lines are skipped. For example, with CR LF endings the LF after each CR comes back as
    // an empty line.
    if (text.empty()) continue;
    addLine(text);
  }
}

void DictionaryImpl::addLine(std::u16string_view line) {
  std::u16string_view entry = quotedEntry(line);
  if (!entry.empty() && entry.front() == u'$') {
    // A key that starts with '$' must start with "$$$", or the line is dropped. So "$/x=1" stores
    // nothing.
    if (entry.size() < 3 || entry[1] != u'$' || entry[2] != u'$') return;
    entry.remove_prefix(3);
  }
  const size_t equals = entry.find(u'=');
  const std::u16string_view keyUnits = entry.substr(0, equals);
  const std::u16string_view valueUnits =
      equals == std::u16string_view::npos ? std::u16string_view() : entry.substr(equals + 1);
  std::string key(keyUnits.size(), '\0');
  // Only the low byte of each unit is kept for the key. For example, U+0141 becomes the byte 0x41.
  for (size_t i = 0; i < keyUnits.size(); ++i) key[i] = static_cast<char>(keyUnits[i] & 0xFF);
  vornik::ZStringBody value = vornik::ZStringBody::createFromText(valueUnits.data(), valueUnits.size());

  if (mode_ >= 2) {
    // In the index the value is stored as its raw UTF-16 units, 2 bytes per unit.
    index_.insert(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                  reinterpret_cast<const uint8_t*>(value.units()), value.unitCount() * 2);
    return;
  }
  // Removing first means a key repeated later in the file replaces the earlier value, and the
  // table holds one entry per key.
  table_.remove(key);
  auto stored = std::make_unique<DictionaryEntry>();
  stored->key = std::move(key);
  stored->value = std::move(value);
  table_.insert(std::move(stored));
}

vornik::ZString DictionaryImpl::lookup(std::string_view keyText, const uint32_t* selector) const {
  if (keyText.empty()) return {};
  if (keyText.front() == '$') {
    // This follows the same prefix rule as `addLine`, so "$x" finds nothing and has no default.
    if (keyText.substr(0, 3) != "$$$") return {};
    keyText.remove_prefix(3);
  }
  const size_t equals = keyText.find('=');
  const std::string_view key = keyText.substr(0, equals);
  const std::string_view fallback = equals == std::string_view::npos ? std::string_view() : keyText.substr(equals + 1);

  if (mode_ >= 2) {
    const uint32_t global = index_.find(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    if (global != FastArray::kNotFound) return vornik::ZString(index_.value(global));
  } else if (const DictionaryEntry* entry = table_.find(key)) {
    return vornik::ZString(entry->value);
  }
  // When no entry is stored and there is no text after '=', the result is an empty ZString.
  if (fallback.empty()) return {};
  std::u16string units;
  const auto* bytes = reinterpret_cast<const uint8_t*>(fallback.data());
  if (selector != nullptr && *selector != 0) {
    const vornik::ZStringBody converted = vornik::ZStringBody::createFromMultibyte(bytes, fallback.size(), selector);
    units.assign(converted.view());
  } else {
    // With no selector, or with selector 0, each byte becomes one unit. For example, the byte 0xE9
    // becomes U+00E9.
    units.assign(bytes, bytes + fallback.size());
  }
  // The default goes through `createFromText`, just as values read from a file do.
  return vornik::ZString(vornik::ZStringBody::createFromText(units.data(), units.size()));
}

}  // namespace vornik_private
