#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "localisation/tv_err_exception.h"

namespace vornik {

// Encoding selector of 8-bit text: 1 is UTF-8, any other code (or none) the system 8-bit encoding.
constexpr uint32_t kEncodingUtf8 = 1;

// The immutable UTF-16 storage of one text, shared by every copy. The body is an immutable shared
// pointer, so copies may be made and dropped on any thread.
class ZStringBody {
 public:
  // The process-wide empty body (never freed: strings may outlive static destruction).
  ZStringBody();

  static ZStringBody createFromUnicode(const char16_t* units, size_t count);
  // The bytes taken as UTF-16 units in host order; an odd last byte is dropped.
  static ZStringBody createFromBytes(const uint8_t* bytes, size_t count);
  // 8-bit text converted with the selector (null: the system encoding). Invalid text gives "".
  static ZStringBody createFromMultibyte(const uint8_t* bytes, size_t count, const uint32_t* selector);
  // Backslash, caret and '#{...}' escapes expanded.
  static ZStringBody createFromText(const char16_t* units, size_t count);

  const char16_t* units() const { return text_->data(); }
  size_t unitCount() const { return text_->size(); }
  std::u16string_view view() const { return *text_; }

 private:
  explicit ZStringBody(std::u16string text);
  std::shared_ptr<const std::u16string> text_;
};

// The public string: a shared, immutable UTF-16 text.
class ZString {
 public:
  ZString() = default;
  explicit ZString(const ZStringBody& body) : body_(body) {}

  // Units of the text plus one for a terminating 0 unit.
  uint32_t Length() const;
  // Copies min(Length(), n) - 1 units and a 0 unit; throws TVErrException("BUFF") after the
  // truncated copy when the text did not fit and `throwIfShort` is set. With n = 0 writes nothing.
  void GetUnicode(char16_t* buffer, uint32_t n, bool throwIfShort) const;

  const ZStringBody& body() const { return body_; }

 private:
  ZStringBody body_;
};

}  // namespace vornik
