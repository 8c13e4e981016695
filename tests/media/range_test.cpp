/*
 * Checks how range() turns an optional Range header value and a file size into one of three
 * outcomes: no range, so the whole file; a range that cannot be satisfied; or an inclusive byte
 * range. The cases cover clamping, suffix ranges, malformed specs and 64-bit limits.
 */
#include "media/range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvessa {
namespace {

// Turns each outcome into text so the cases read as strings: "whole", "416" for an unsatisfiable
// range, or "first-last" with both ends inclusive.
std::string show(RangeResult const& result)
{
    if (std::holds_alternative<NoRange>(result)) return "whole";
    if (std::holds_alternative<Unsatisfiable>(result)) return "416";
    auto const& r = std::get<ByteRange>(result);
    return std::to_string(r.first) + "-" + std::to_string(r.last);
}

TEST(Range, ThousandByteFile)
{
    struct Case {
        std::optional<std::string_view> value;
        std::string expected;
    };
    Case const cases[] = {
        {std::nullopt, "whole"},
        {"bytes=0-499", "0-499"},
        {"bytes=0-0", "0-0"},
        {"bytes=500-", "500-999"},
        {"bytes=900-5000", "900-999"},
        {"bytes=-200", "800-999"},
        {"bytes=-5000", "0-999"},
        {"bytes=-1000", "0-999"},
        {"bytes=+5-9", "5-9"},
        {"bytes=5-+9", "5-9"},
        {"bytes=999-999", "999-999"},
        // A last position equal to the size is one past the last byte.
        {"bytes=0-1000", "0-999"},
        {"bytes=999-1000", "999-999"},
        {"bytes=500-1000", "500-999"},
        {"bytes=0-1001", "0-999"},
        {"bytes=1000-", "416"},
        {"bytes=500-400", "416"},
        {"bytes=-0", "416"},
        {"bytes=-", "416"},
        {"bytes=", "416"},
        {"bytes=5", "416"},
        {"bytes=abc-def", "416"},
        {"bytes= 0-9", "416"},
        {"bytes=0 -9", "416"},
        {"bytes=0-9 ", "416"},
        {"bytes=0-1-2", "416"},
        {"bytes=++5-9", "416"},
        {"bytes=+-9", "416"},
        {"bytes=-+", "416"},
        {"bytes=--5", "416"},
        {"bytes=18446744073709551615-", "416"},
        {"bytes=18446744073709551616-", "416"},
        {"bytes=0-18446744073709551615", "0-999"},
        {"bytes=0-18446744073709551616", "416"},
        {"bytes=-18446744073709551616", "416"},
        {"bytes=0-1,5-6", "whole"},
        {"bytes=,", "whole"},
        {"Bytes=0-1", "whole"},
        {"bytes =0-1", "whole"},
        {"items=0-1", "whole"},
        {"bytes", "whole"},
        {"", "whole"},
    };
    // A suffix takes the last n bytes, so -200 gives 800-999. An end past the file is cut to 999.
    // Each number may carry one leading plus sign. Spaces, bad numbers and starts at or past the
    // size give 416. Several ranges, another unit or a wrong spelling of "bytes" are ignored, and
    // the whole file is sent.
    for (auto const& c : cases) EXPECT_EQ(show(range(c.value, 1000)), c.expected) << (c.value ? *c.value : "(absent)");
}

TEST(Range, EmptyFileSatisfiesNoRange)
{
    EXPECT_EQ(show(range(std::nullopt, 0)), "whole");
    // An empty file has no byte for any range to name, so even 0- and -1 cannot be satisfied.
    for (std::string_view value : {"bytes=0-", "bytes=-1", "bytes=0-0", "bytes=", "bytes=x"}) {
        EXPECT_EQ(show(range(value, 0)), "416") << value;
    }
    // Several ranges are still ignored rather than refused, even on an empty file.
    EXPECT_EQ(show(range("bytes=0-1,2-3", 0)), "whole");
}

TEST(Range, EdgesOfTheFile)
{
    EXPECT_EQ(show(range("bytes=0-", 1)), "0-0");
    EXPECT_EQ(show(range("bytes=-1", 1)), "0-0");
    std::uint64_t const huge = 18'446'744'073'709'551'615ull;
    // On a file of 2^64 - 1 bytes the last byte is 2^64 - 2, so a start there gives a single byte.
    EXPECT_EQ(show(range("bytes=18446744073709551614-", huge)), "18446744073709551614-18446744073709551614");
    // A suffix as long as the whole file starts at 0, because size minus length is 0, and ends at
    // the last byte.
    EXPECT_EQ(show(range("bytes=-18446744073709551615", huge)), "0-18446744073709551614");
}

}  // namespace
}  // namespace orvessa
