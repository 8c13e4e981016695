// UTF-16 inside the Windows layer, UTF-8 outside it: the conversions at its edge.
#pragma once

#include <string>
#include <string_view>

namespace orvessa::platform::windows {

// `text` as UTF-8; a lone surrogate, which Windows names may hold, becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// `text` as UTF-16; every invalid UTF-8 sequence becomes U+FFFD.
std::wstring to_utf16(std::string_view text);

// Orders by code point, a lone surrogate counting as its own value, so that the order is the
// byte order of the UTF-8 (for a lone surrogate, WTF-8) form. Backslash and slash rank below
// every other character, which orders paths component by component.
bool code_point_less(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace orvessa::platform::windows
