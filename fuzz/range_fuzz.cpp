// The Range parser against an independent reading of the same rules: the result must agree,
// and a range is never outside the file.
#include "media/range.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

using orvessa::ByteRange;
using orvessa::NoRange;
using orvessa::RangeResult;
using orvessa::Unsatisfiable;

// A decimal of at most 64 bits, read with a wider type so that overflow is seen differently
// from the parser under test.
std::optional<std::uint64_t> reference_number(std::string_view text)
{
    if (!text.empty() && text[0] == '+') text = text.substr(1);
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

RangeResult reference(std::optional<std::string_view> value, std::uint64_t size)
{
    if (!value || value->size() < 6 || std::memcmp(value->data(), "bytes=", 6) != 0) return NoRange{};
    std::string_view const ranges = value->substr(6);
    for (char const c : ranges) {
        if (c == ',') return NoRange{};
    }
    auto const dash = ranges.find('-');
    if (dash == std::string_view::npos || size == 0) return Unsatisfiable{};
    std::string_view const a = ranges.substr(0, dash);
    std::string_view const b = ranges.substr(dash + 1);
    unsigned __int128 first;
    unsigned __int128 last = size - 1;
    if (a.empty()) {
        auto const n = reference_number(b);
        if (!n || *n == 0) return Unsatisfiable{};
        first = *n >= size ? 0 : size - *n;
    } else {
        auto const f = reference_number(a);
        if (!f) return Unsatisfiable{};
        first = *f;
        if (!b.empty()) {
            auto const l = reference_number(b);
            if (!l) return Unsatisfiable{};
            if (*l < last) last = *l;
        }
    }
    if (first >= size || first > last) return Unsatisfiable{};
    return ByteRange{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

}  // namespace

// Input: one byte choosing how the size is made, eight bytes of size, then the header value;
// a first byte with its top bit set means "no header".
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 9) return 0;
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data + 1, 8);
    switch (data[0] & 3) {
    case 0:
        file_size %= 2048;
        break;  // small files, where most edges are
    case 1:
        file_size = 0;
        break;
    case 2:
        file_size = UINT64_MAX - (file_size % 4);
        break;
    default:
        break;
    }
    std::optional<std::string_view> value;
    if ((data[0] & 0x80) == 0) value = std::string_view(reinterpret_cast<char const*>(data + 9), size - 9);

    RangeResult const got = orvessa::range(value, file_size);
    if (auto const* r = std::get_if<ByteRange>(&got)) {
        if (!(r->first <= r->last && r->last < file_size)) std::abort();
    }
    if (got != reference(value, file_size)) std::abort();
    return 0;
}
