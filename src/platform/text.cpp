#include "platform/text.hpp"

#include <cstddef>

namespace orvessa::platform {
namespace {

// Length of the valid sequence at `i`, or 0 with `consumed` set to the length of the
// maximal invalid subpart that starts there (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) noexcept
{
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char const lead = byte(i);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char const b = byte(i + k);
        unsigned char const lo = k == 1 ? low : 0x80;
        unsigned char const hi = k == 1 ? high : 0xbf;
        if (b < lo || b > hi) return 0;
        consumed = k + 1;
    }
    return length;
}

}  // namespace

bool visible_ascii(std::string_view bytes) noexcept
{
    for (char const c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7e) && byte != '\t') return false;
    }
    return true;
}

bool valid_utf8(std::string_view bytes) noexcept
{
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t const n = sequence_at(bytes, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    // Nearly every name is valid: then it is copied whole.
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size());
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t const n = sequence_at(bytes, i, consumed);
        if (n == 0) {
            text.append("\xef\xbf\xbd");
            i += consumed;
        } else {
            text.append(bytes.substr(i, n));
            i += n;
        }
    }
    return text;
}

}  // namespace orvessa::platform
