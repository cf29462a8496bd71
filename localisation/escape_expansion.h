#pragma once

#include <string>
#include <string_view>

namespace vornik_private {

// Pass 1: backslash and caret escapes, in one walk.
std::u16string expandCharacterEscapes(std::u16string_view text);
// Pass 2: '#{name}' and '#{U+hhhh}' escapes.
std::u16string expandEscapes(std::u16string_view text);

}  // namespace vornik_private
