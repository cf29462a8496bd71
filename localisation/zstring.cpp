/*
 * Builds the shared UTF-16 bodies behind ZString from raw units, host-order bytes, 8-bit text or
 * escaped text, and copies a body into a caller's buffer. Every empty body shares the one text
 * held by emptyText.
 */
#include "localisation/zstring.h"

#include <algorithm>

#include "localisation/escape_expansion.h"
#include "localisation/text_codec.h"

namespace vornik {
namespace {

const std::shared_ptr<const std::u16string>& emptyText() {
  // Never destroyed: an empty string held by a static object or a late thread stays valid at exit.
  static const auto* empty = new std::shared_ptr<const std::u16string>(std::make_shared<const std::u16string>());
  return *empty;
}

}  // namespace

ZStringBody::ZStringBody() : text_(emptyText()) {}

// Empty text reuses the shared empty body instead of allocating a new one.
ZStringBody::ZStringBody(std::u16string text)
    : text_(text.empty() ? emptyText() : std::make_shared<const std::u16string>(std::move(text))) {}

ZStringBody ZStringBody::createFromUnicode(const char16_t* units, size_t count) {
  return ZStringBody(count == 0 ? std::u16string() : std::u16string(units, count));
}

ZStringBody ZStringBody::createFromBytes(const uint8_t* bytes, size_t count) {
  // count / 2 units: 5 bytes give 2 units and the last byte is dropped; bytes are copied in memory
  // order, which makes them host order.
  std::u16string text(count / 2, u'\0');
  std::copy_n(bytes, text.size() * 2, reinterpret_cast<uint8_t*>(text.data()));
  return ZStringBody(std::move(text));
}

ZStringBody ZStringBody::createFromMultibyte(const uint8_t* bytes, size_t count, const uint32_t* selector) {
  std::u16string text;
  if (selector != nullptr && *selector == kEncodingUtf8) {
    // The decoders' results are ignored: on failure they leave `text` cleared, so the body is
    // empty.
    decodeUtf8(bytes, count, text);
  } else {
    decodeSystem8Bit(bytes, count, text);
  }
  return ZStringBody(std::move(text));
}

ZStringBody ZStringBody::createFromText(const char16_t* units, size_t count) {
  if (count == 0) return ZStringBody();
  return ZStringBody(
      vornik_private::expandEscapes(vornik_private::expandCharacterEscapes(std::u16string_view(units, count))));
}

uint32_t ZString::Length() const { return static_cast<uint32_t>(body_.unitCount() + 1); }

void ZString::GetUnicode(char16_t* buffer, uint32_t n, bool throwIfShort) const {
  if (n == 0 || buffer == nullptr) return;
  const uint32_t length = Length();
  const uint32_t k = std::min(length, n);
  // For "Hello" (Length 6) and n = 4, k is 4: three units and then the 0; any exception comes only
  // after this copy.
  std::copy_n(body_.units(), k - 1, buffer);
  buffer[k - 1] = 0;
  if (length > n && throwIfShort) throw TVErrException(kErrBuffer);
}

}  // namespace vornik
