/*
 * Checks that a request declares a JSON body and that the body was read in full, then hands back a
 * view of that body. Only the type and subtype before any parameters are examined. A wrong content
 * type is reported before a body failure.
 */
#include "http/json_body.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace orvessa::http {
namespace {

bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        // Each token character must be visible ASCII outside the separator set. So "app lication"
        // fails on its inner space, and "text/json;" cannot yield "json;" as a subtype.
        return byte > 0x20 && byte < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_json_content_type(std::string_view value)
{
    // Everything from the first ";" on is parameters. For example, " application/json ;
    // charset=utf-8" trims to "application/json".
    std::string_view const essence = trim(value.substr(0, value.find(';')));
    std::size_t const slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view const type = essence.substr(0, slash);
    std::string_view const subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    constexpr std::string_view suffix = "+json";
    // The subtype must be longer than "+json", so a bare "+json" is refused while "ld+json"
    // passes.
    bool const structured =
        subtype.size() > suffix.size() && boost::beast::iequals(subtype.substr(subtype.size() - suffix.size()), suffix);
    return boost::beast::iequals(type, "application") && (boost::beast::iequals(subtype, "json") || structured);
}

Result<std::string_view> json_body(Request const& request, std::optional<std::string> const& body_failure)
{
    auto const content_type = request.find(boost::beast::http::field::content_type);
    if (content_type == request.end() || !is_json_content_type(content_type->value())) {
        return ApiError::bad("Expected request with `Content-Type: application/json`");
    }
    if (body_failure) return ApiError::bad("Failed to buffer the request body: " + *body_failure);
    // The view points into the request's body and is valid only while the request lives.
    return std::string_view(request.body());
}

}  // namespace orvessa::http
