/*
 * Parses one Range value against a file size into the whole file, one inclusive byte range, or
 * unsatisfiable, using views and from_chars only.
 */
#include "media/range.hpp"

#include <charconv>

namespace orvessa {
namespace {

// An unsigned 64-bit decimal: an optional single "+", then one or more digits, nothing else.
// from_chars takes no sign for an unsigned type and fails on overflow.
std::optional<std::uint64_t> number(std::string_view text) noexcept
{
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters and values past the 64-bit limit fail; so does a second "+",
    // since only one is removed.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeResult range(std::optional<std::string_view> value, std::uint64_t size) noexcept
{
    if (!value) return NoRange{};
    if (!value->starts_with("bytes=")) return NoRange{};
    std::string_view const ranges = value->substr(6);
    // A list such as "bytes=0-1,5-9" is served whole.
    if (ranges.find(',') != std::string_view::npos) return NoRange{};
    std::size_t const dash = ranges.find('-');
    if (dash == std::string_view::npos) return Unsatisfiable{};
    std::string_view const a = ranges.substr(0, dash);
    std::string_view const b = ranges.substr(dash + 1);
    // An empty file holds no byte to range over, and size - 1 below would wrap.
    if (size == 0) return Unsatisfiable{};

    if (a.empty()) {
        auto const suffix = number(b);
        if (!suffix || *suffix == 0) return Unsatisfiable{};
        // With size 1000, "-200" gives 800..999 and "-5000" gives 0..999.
        return ByteRange{*suffix <= size ? size - *suffix : 0, size - 1};
    }
    auto const first = number(a);
    if (!first) return Unsatisfiable{};
    std::uint64_t last = size - 1;
    if (!b.empty()) {
        auto const given = number(b);
        if (!given) return Unsatisfiable{};
        if (*given < last) last = *given;
    }
    // With size 1000, "500-2000" is cut to 500..999, while "1000-" and "7-3" are unsatisfiable.
    if (*first >= size || *first > last) return Unsatisfiable{};
    return ByteRange{*first, last};
}

}  // namespace orvessa
