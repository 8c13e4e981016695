#include "core/json_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>

namespace orvessa {
namespace {

// Every string a reply carries goes through here: the written form must be exact and must
// read back as the same text in a real JSON parser.
TEST(JsonText, EscapesExactlyWhatJsonRequires)
{
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    Case const cases[] = {
        {"", R"("")"},
        {"plain.jpg", R"("plain.jpg")"},
        {"say \"cheese\".jpg", R"("say \"cheese\".jpg")"},
        {"back\\slash.png", R"("back\\slash.png")"},
        {"a/b", R"("a/b")"},  // a slash needs no escape
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("nul\0byte", 8), R"("nul\u0000byte")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"del\x7f", "\"del\x7f\""},                                                  // not a control character in JSON
        {"line\xe2\x80\xa8sep\xe2\x80\xa9", "\"line\xe2\x80\xa8sep\xe2\x80\xa9\""},  // U+2028/9 are legal as they are
        {"\xc3\x84pfel \xf0\x9f\x93\xb7", "\"\xc3\x84pfel \xf0\x9f\x93\xb7\""},      // UTF-8 stays UTF-8
        {"bad \xef\xbf\xbd", "\"bad \xef\xbf\xbd\""},  // invalid bytes arrive already replaced by U+FFFD
        {"</script>", R"("</script>")"},
    };
    for (auto const& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.written) << c.text;
        boost::json::error_code ec;
        auto const parsed = boost::json::parse(out, ec);
        ASSERT_FALSE(ec) << out;
        ASSERT_TRUE(parsed.is_string());
        EXPECT_EQ(std::string_view(parsed.as_string()), c.text);
    }
}

TEST(JsonText, AgreesWithTheJsonLibraryOnEveryByteValue)
{
    // Each single ASCII byte, written by both: the forms may differ only where both are valid.
    for (int byte = 0; byte < 0x80; ++byte) {
        std::string const text(1, static_cast<char>(byte));
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(boost::json::parse(out).as_string(),
                  boost::json::parse(boost::json::serialize(boost::json::string(text))).as_string())
            << byte;
    }
}

}  // namespace
}  // namespace orvessa
