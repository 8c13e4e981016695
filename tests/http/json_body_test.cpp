/*
 * Checks the JSON request-body helpers. is_json_content_type accepts application/json and
 * application/<subtype>+json, in any letter case and with or without parameters after ';'.
 * json_body turns down a request whose Content-Type is absent or not JSON before it looks at any
 * buffering failure, and otherwise hands back the body text.
 */
#include "http/json_body.hpp"

#include <gtest/gtest.h>

namespace orvessa::http {
namespace {

TEST(JsonBody, ContentTypes)
{
    struct Case {
        std::string_view type;
        bool json;
    };
    // Only the application type counts ("text/json" is false), a +json suffix needs a subtype in
    // front of it ("application/+json" is false), and the name must end at json or at ';', so
    // "jsonx" and "json-seq" are false.
    Case const cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/vnd.orvessa+json", true},
        {"application/merge-patch+json;x=y", true},
        {"application/VND.X+JSON", true},
        {"text/json", false},
        {"application/+json", false},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"application", false},
        {"", false},
        {"text/plain", false},
        {"application/x-www-form-urlencoded", false},
    };
    for (auto const& c : cases) EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type;
}

TEST(JsonBody, ContentTypeIsCheckedFirstThenTheBody)
{
    // With nullopt the Content-Type header is never set at all, which is a different case from an
    // empty value.
    auto const with = [](std::optional<std::string_view> type, std::string body) {
        Request request;
        if (type) request.set(boost::beast::http::field::content_type, *type);
        request.body() = std::move(body);
        return request;
    };
    auto const no_type = json_body(with(std::nullopt, R"({"directoryId":"a"})"), std::nullopt);
    EXPECT_EQ(no_type.error().message, "Expected request with `Content-Type: application/json`");
    // Both a wrong type and a buffering failure are present, and the type message wins, so the
    // type is checked first.
    auto const wrong = json_body(with("text/plain", "{"), std::string("length limit exceeded"));
    EXPECT_EQ(wrong.error().message, "Expected request with `Content-Type: application/json`");
    auto const too_long = json_body(with("application/json", "{"), std::string("length limit exceeded"));
    // The second argument's text follows the fixed prefix word for word.
    EXPECT_EQ(too_long.error().message, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(too_long.error().code, "invalidRequest");
    auto const request = with("application/json", R"({"directoryId":"a"})");
    auto const body = json_body(request, std::nullopt);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"directoryId":"a"})");
}

}  // namespace
}  // namespace orvessa::http
