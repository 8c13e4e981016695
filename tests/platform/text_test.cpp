/*
 * Checks the UTF-8 test and the lossy conversion together on a table of byte strings: valid input
 * passes through unchanged, each maximal invalid subpart becomes one replacement, and whatever the
 * lossy conversion returns is itself valid.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace orvessa::platform {
namespace {

TEST(Text, LossyConversionReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        std::string_view bytes;
        std::string text;
        bool valid;
    };
    // r is one replacement, and rr and rrr are two and three in a row: overlong, surrogate and
    // too-large forms get one per byte, while a truncated prefix gets one in all.
    std::string const r = "\xef\xbf\xbd";
    std::string const rr = std::string(r) + std::string(r);
    std::string const rrr = rr + std::string(r);
    Case const cases[] = {
        {"plain", "plain", true},
        {"\xc3\x84pfel", "Äpfel", true},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
        {"a\xffz", "a\xef\xbf\xbdz", false},
        {"\xc0\xaf", rr, false},       // overlong lead bytes are never valid
        {"\xe0\x80\x80", rrr, false},  // overlong three-byte form
        {"\xed\xa0\x80", rrr, false},  // a surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},  // above U+10FFFF
        {"\xe2\x82", r, false},  // truncated: one replacement for the whole prefix
        {"\xe2\x82x", std::string(r) + "x", false},
        {"\xf0\x9f\x98", r, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_TRUE(valid_utf8(lossy_utf8(c.bytes)));
    }
}

}  // namespace
}  // namespace orvessa::platform
