/*
 * Checks that each named ApiError constructor pairs an HTTP status with a code string, and that
 * body() writes a compact JSON object with the code first and the message second. The folder
 * constructor wraps its argument in a fixed sentence, whether it is given text or a
 * std::error_code. The written message escapes quotes and backslashes but leaves UTF-8 bytes as
 * they are.
 */
#include "core/api_error.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <system_error>

namespace orvessa {
namespace {

TEST(ApiError, RendersCodeThenMessageCompactly)
{
    EXPECT_EQ(ApiError::missing("Asset not found.").body(), R"({"code":"notFound","message":"Asset not found."})");
    EXPECT_EQ(ApiError::forbidden().body(),
              R"({"code":"forbidden","message":"Open the app from its printed local URL."})");
}

TEST(ApiError, KindsPairStatusWithCode)
{
    struct Case {
        ApiError error;
        unsigned status;
        std::string_view code;
    };
    // Seven kinds, each with its expected status. The code is streamed on a status mismatch so
    // that the failing kind is named.
    Case const cases[] = {
        {ApiError::bad("x"), 400, "invalidRequest"},      {ApiError::folder("x"), 400, "directoryUnavailable"},
        {ApiError::forbidden(), 403, "forbidden"},        {ApiError::missing("x"), 404, "notFound"},
        {ApiError::invalid_range(), 416, "invalidRange"}, {ApiError::scan_limit(), 422, "scanLimit"},
        {ApiError::capacity("x"), 429, "capacity"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.error.status, c.status) << c.code;
        EXPECT_EQ(c.error.code, c.code);
    }
}

TEST(ApiError, EscapesQuotesAndBackslashesButKeepsUtf8)
{
    ApiError const error = ApiError::folder("No such file \"a\\b\" Äpfel");
    std::string const body = error.body();
    EXPECT_NE(body.find(R"(\"a\\b\")"), std::string::npos);
    EXPECT_NE(body.find("Äpfel"), std::string::npos);  // written as UTF-8, not as \u escapes
    // Parsing the body back with Boost.JSON proves that the escaping is valid JSON and that only
    // the code and message keys are present.
    auto const parsed = boost::json::parse(body).as_object();
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.at("message").as_string(),
              "Cannot access this folder: No such file \"a\\b\" Äpfel. Choose an accessible folder.");
}

TEST(ApiError, FolderErrorWrapsTheErrorText)
{
    ApiError const error = ApiError::folder(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(error.status, 400u);
    EXPECT_EQ(error.message, "Cannot access this folder: No such file or directory. Choose an accessible folder.");
}

}  // namespace
}  // namespace orvessa
