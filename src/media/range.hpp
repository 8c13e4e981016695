// The Range header: one range of the "bytes" unit, the whole file, or unsatisfiable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace orvessa {

struct NoRange {
    friend bool operator==(NoRange, NoRange) = default;
};
struct ByteRange {
    std::uint64_t first;  // both inclusive; first <= last < size
    std::uint64_t last;
    friend bool operator==(ByteRange, ByteRange) = default;
};
struct Unsatisfiable {
    friend bool operator==(Unsatisfiable, Unsatisfiable) = default;
};

using RangeResult = std::variant<NoRange, ByteRange, Unsatisfiable>;

// Decides from the first Range header's value (or nothing) and the file's size. A list of
// ranges and any unit but "bytes" are served whole. Pure; allocates nothing.
RangeResult range(std::optional<std::string_view> value, std::uint64_t size) noexcept;

}  // namespace orvessa
