/*
 * Converts between UTF-16 and UTF-8 by hand and compares wide strings by code point. UTF-16 is
 * decoded through next_code_point, which pairs surrogates and passes a lone one through unchanged.
 * to_utf8 then replaces a lone surrogate with U+FFFD, while code_point_less ranks it by its own
 * value. to_utf16 relies on valid_utf8 and lossy_utf8 to hand it well-formed input, so its decoder
 * checks nothing.
 */
#include "platform/windows/wide.hpp"

#include "platform/text.hpp"

#include <cstdint>

namespace orvessa::platform::windows {
namespace {

bool is_high_surrogate(char32_t c) noexcept { return c >= 0xd800 && c <= 0xdbff; }
bool is_low_surrogate(char32_t c) noexcept { return c >= 0xdc00 && c <= 0xdfff; }

// The code point at `i`, moving `i` past it; a lone surrogate is returned as itself.
char32_t next_code_point(std::wstring_view text, std::size_t& i) noexcept
{
    // The cast through char16_t keeps each unit in 0..0xffff before it is widened.
    char32_t const unit = static_cast<char16_t>(text[i++]);
    if (is_high_surrogate(unit) && i < text.size()) {
        char32_t const low = static_cast<char16_t>(text[i]);
        if (is_low_surrogate(low)) {
            ++i;
            // For U+1F600, stored as 0xd83d 0xde00: 0x10000 + (0x3d << 10) + 0x200 = 0x10000 +
            // 0xf400 + 0x200 = 0x1f600.
            return 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        }
    }
    return unit;
}

void append_utf8(std::string& out, char32_t c)
{
    auto const byte = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xc0 | (c >> 6));
        byte(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        byte(0xe0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3f));
        byte(0x80 | (c & 0x3f));
    } else {
        byte(0xf0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3f));
        byte(0x80 | ((c >> 6) & 0x3f));
        byte(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t const c = next_code_point(text, i);
        append_utf8(out, is_high_surrogate(c) || is_low_surrogate(c) ? char32_t{0xfffd} : c);
    }
    return out;
}

std::wstring to_utf16(std::string_view text)
{
    // Made valid first, so that every sequence below is well formed.
    std::string const valid = valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::wstring out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        auto const lead = static_cast<unsigned char>(valid[i]);
        // The input is valid, so the lead byte alone gives the length; for example 0xc3 gives 2
        // bytes, of which the lead keeps its low five bits.
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3f);
        i += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xd800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xdc00 + (c & 0x3ff)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

bool code_point_less(std::wstring_view a, std::wstring_view b) noexcept
{
    auto const rank = [](char32_t c) -> std::uint32_t {
        // Separators rank 0 and every other character moves up by one, so "a\b" sorts before "a b"
        // even though a space is below a backslash.
        if (c == U'\\' || c == U'/') return 0;
        return static_cast<std::uint32_t>(c) + 1;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::uint32_t const x = rank(next_code_point(a, i));
        std::uint32_t const y = rank(next_code_point(b, j));
        if (x != y) return x < y;
    }
    // When one string runs out first, a is less only if a is the one that ended; equal strings
    // give false.
    return i == a.size() && j < b.size();
}

}  // namespace orvessa::platform::windows
