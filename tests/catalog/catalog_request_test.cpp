/*
 * Tests decode_catalog_request on its own: which JSON bodies give a directory id and a recursive
 * flag, and that every refusal is a 400 invalidRequest. Each refusal's message starts with one of
 * two fixed phrases, one for text that does not parse and one for JSON of the wrong shape.
 */
#include "catalog/catalog_request.hpp"

#include <gtest/gtest.h>

namespace orvessa {
namespace {

// Takes either an object, with keys in any order and unknown keys ignored even when nested, or an
// array of the id and an optional flag. A missing recursive reads as false, and JSON escapes are
// decoded to UTF-8.
TEST(CatalogRequest, DecodesTheObjectAndArrayForms)
{
    struct Case {
        std::string_view body;
        std::string id;
        bool recursive;
    };
    Case const cases[] = {
        {R"({"directoryId":"abc"})", "abc", false},
        {R"({"directoryId":"abc","recursive":true})", "abc", true},
        {R"({"recursive":false,"directoryId":"a\"b"})", "a\"b", false},
        {R"( {"directoryId":"x","shuffle":true,"extra":{"nested":[1,{"directoryId":null}]}} )", "x", false},
        {R"(["abc"])", "abc", false},
        {R"(["abc", true])", "abc", true},
        {"{\"directoryId\":\"\\u00e4\"}", "\xc3\xa4", false},
    };
    for (auto const& c : cases) {
        auto const decoded = decode_catalog_request(c.body);
        ASSERT_TRUE(decoded) << c.body << ": " << decoded.error().message;
        EXPECT_EQ(decoded->directory_id, c.id) << c.body;
        EXPECT_EQ(decoded->recursive, c.recursive) << c.body;
    }
}

// Text that is not JSON gets the parse phrase with a position, while valid JSON of the wrong shape
// gets the deserialize phrase naming the offending field.
TEST(CatalogRequest, FailuresBeginWithTheirFixedPhrase)
{
    std::string const parse = "Failed to parse the request body as JSON: ";
    std::string const shape = "Failed to deserialize the JSON body into the target type: ";
    struct Case {
        std::string_view body;
        std::string prefix;
        std::string_view names;  // text the description must hold
    };
    // Duplicate keys are refused even with differing values, and an array must hold one or two
    // items with the string first.
    Case const cases[] = {
        {"", parse, "line 1"},
        {"{", parse, "line 1"},
        {"{\"directoryId\":\"a\"} x", parse, "column"},
        {"{\n\"directoryId\": tru}", parse, "line 2"},
        {"{}", shape, "missing field `directoryId`"},
        {R"({"recursive":true})", shape, "missing field `directoryId`"},
        {R"({"directoryId":null})", shape, "directoryId: invalid type: null, expected a string"},
        {R"({"directoryId":5})", shape, "directoryId: invalid type: integer `5`"},
        {R"({"directoryId":["a"]})", shape, "directoryId"},
        {R"({"directoryId":"a","recursive":"yes"})", shape, "recursive: invalid type: string \"yes\""},
        {R"({"directoryId":"a","recursive":null})", shape, "recursive: invalid type: null"},
        {R"({"directoryId":"a","recursive":1})", shape, "recursive"},
        {R"({"directoryId":"a","directoryId":"b"})", shape, "duplicate field `directoryId`"},
        {R"({"directoryId":"a","recursive":true,"recursive":false})", shape, "duplicate field `recursive`"},
        {R"("abc")", shape, "expected struct CatalogRequest"},
        {"null", shape, "invalid type: null"},
        {"[]", shape, "invalid length 0"},
        {R"([true])", shape, "directoryId"},
        {R"(["a", true, 3])", shape, "invalid length"},
        {R"(["a", "b"])", shape, "recursive"},
    };
    for (auto const& c : cases) {
        auto const decoded = decode_catalog_request(c.body);
        ASSERT_FALSE(decoded) << c.body;
        // Every failure shares this status and code; only the message tells the kinds apart.
        EXPECT_EQ(decoded.error().status, 400u);
        EXPECT_EQ(decoded.error().code, "invalidRequest");
        EXPECT_TRUE(decoded.error().message.starts_with(c.prefix)) << c.body << ": " << decoded.error().message;
        // Only a fragment of the description is checked, so the rest of its wording can change
        // without breaking the test.
        EXPECT_NE(decoded.error().message.find(c.names), std::string::npos)
            << c.body << ": " << decoded.error().message;
    }
}

}  // namespace
}  // namespace orvessa
