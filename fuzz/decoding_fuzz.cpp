// The two request decoders: the listing's query string and the catalog creation body. Every
// input gives a value or a 400 "invalidRequest" whose message starts with one of the fixed
// phrases; values agree with independent decoders (Boost.URL for forms, Boost.JSON's
// document reader for bodies).
#include "browse/listing.hpp"
#include "catalog/catalog_request.hpp"
#include "http/json_body.hpp"
#include "platform/text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse_query.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace orvessa;

void check(bool condition)
{
    if (!condition) std::abort();
}

bool is_invalid_request(ApiError const& error, std::string_view prefix)
{
    return error.status == 400 && error.code == "invalidRequest" && error.message.starts_with(prefix);
}

std::string as_text(std::string bytes) { return platform::valid_utf8(bytes) ? bytes : platform::lossy_utf8(bytes); }

void check_query(std::string_view raw)
{
    auto const decoded = decode_browse_query(raw);
    if (decoded) {
        check(!decoded->path || platform::valid_utf8(*decoded->path));
        check(!decoded->directory_id || platform::valid_utf8(*decoded->directory_id));
    } else {
        check(is_invalid_request(decoded.error(), "Failed to deserialize query string: duplicate field `"));
    }

    // Where Boost.URL accepts the query, its form decoding must give the same answer. Its
    // parse_query (1.81) reads the text up to a NUL once parsed, so it gets a terminated copy.
    std::string const terminated(raw);
    auto const params = boost::urls::parse_query(terminated);
    if (!params) return;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    std::map<std::string, std::string> values;
    bool duplicate = false;
    for (auto const& param : *params) {
        std::string const key = as_text(param.key.decode(form));
        if (key != "path" && key != "directoryId") continue;
        std::string const value = param.has_value ? as_text(param.value.decode(form)) : std::string();
        if (!values.emplace(key, value).second) duplicate = true;
    }
    check(decoded.has_value() == !duplicate);
    if (!decoded) return;
    auto const expect = [&](char const* key, std::optional<std::string> const& got) {
        auto const found = values.find(key);
        check(found == values.end() ? !got : got == found->second);
    };
    expect("path", decoded->path);
    expect("directoryId", decoded->directory_id);
}

void check_body(std::optional<std::string_view> content_type, std::string_view body,
                std::optional<std::string> const& body_failure)
{
    static constexpr std::array<std::string_view, 4> phrases{
        "Expected request with `Content-Type: application/json`",
        "Failed to buffer the request body: ",
        "Failed to parse the request body as JSON: ",
        "Failed to deserialize the JSON body into the target type: ",
    };
    http::Request request;
    if (content_type) request.set(boost::beast::http::field::content_type, *content_type);
    request.body() = std::string(body);
    auto const json = http::json_body(request, body_failure);
    auto const decoded = json ? decode_catalog_request(*json) : Result<CatalogRequest>(json.error());
    if (!decoded) {
        bool known = false;
        for (auto const phrase : phrases) known = known || is_invalid_request(decoded.error(), phrase);
        check(known);
        return;
    }
    check(content_type && http::is_json_content_type(*content_type) && !body_failure);
    // A body the decoder took is one JSON document of the request's shape.
    boost::json::error_code ec;
    boost::json::value const document = boost::json::parse(body, ec);
    check(!ec);
    if (document.is_object()) {
        auto const& object = document.as_object();
        auto const* id = object.if_contains("directoryId");
        check(id != nullptr && id->is_string() && id->as_string() == decoded->directory_id);
        auto const* recursive = object.if_contains("recursive");
        check(recursive == nullptr ? !decoded->recursive
                                   : recursive->is_bool() && recursive->as_bool() == decoded->recursive);
    } else {
        check(document.is_array());
        auto const& array = document.as_array();
        check(!array.empty() && array.size() <= 2 && array[0].is_string() &&
              array[0].as_string() == decoded->directory_id);
        check(array.size() == 1 ? !decoded->recursive : array[1].is_bool() && array[1].as_bool() == decoded->recursive);
    }
}

}  // namespace

// First byte: bit 0 picks the decoder. For the body, bit 1 drops the content type, bit 2 marks
// the body as cut short, and the content type is the text before the first newline.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string_view const rest(reinterpret_cast<char const*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        check_query(rest);
        return 0;
    }
    std::size_t const newline = rest.find('\n');
    std::optional<std::string_view> content_type;
    if ((data[0] & 2) == 0) content_type = rest.substr(0, newline);
    std::string_view const body = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    std::optional<std::string> failure;
    if (data[0] & 4) failure = "length limit exceeded";
    check_body(content_type, body, failure);
    return 0;
}
