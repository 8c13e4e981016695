#include "catalog/catalog_request.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace orvessa {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The kinds of JSON value, named as the messages name them.
std::string describe_string(std::string_view value) { return "string \"" + std::string(value) + "\""; }

// Events of the JSON reader, checked against the shape of CatalogRequest as they arrive, so
// that a duplicate member is seen (a document model would keep only one of the two).
class RequestHandler {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    CatalogRequest request;
    std::string shape_error;  // set when the JSON is well-formed so far but of the wrong shape

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code& ec)
    {
        if (top_ == Top::object && !seen_id_) return fail(ec, "missing field `directoryId`");
        if (top_ == Top::array && elements_ == 0) {
            return fail(ec, "invalid length 0, expected struct CatalogRequest with 2 elements");
        }
        return true;
    }

    bool on_array_begin(boost::json::error_code& ec)
    {
        if (!begin_value(ec, "sequence")) return false;
        if (depth_ == 0) top_ = Top::array;
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&)
    {
        --depth_;
        return true;
    }
    bool on_object_begin(boost::json::error_code& ec)
    {
        if (!begin_value(ec, "map")) return false;
        if (depth_ == 0) top_ = Top::object;
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&)
    {
        --depth_;
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        string_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec)
    {
        string_.append(s.data(), s.size());
        std::string value = std::move(string_);
        string_.clear();
        if (!begin_value(ec, describe_string(value), Field::directory_id)) return false;
        if (field_ == Field::directory_id) request.directory_id = std::move(value);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec)
    {
        key_.append(s.data(), s.size());
        if (depth_ == 1) {
            if (key_ == "directoryId") {
                if (seen_id_) return fail(ec, "duplicate field `directoryId`");
                seen_id_ = true;
                field_ = Field::directory_id;
            } else if (key_ == "recursive") {
                if (seen_recursive_) return fail(ec, "duplicate field `recursive`");
                seen_recursive_ = true;
                field_ = Field::recursive;
            } else {
                field_ = Field::ignored;
            }
        }
        key_.clear();
        return true;
    }

    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code& ec)
    {
        return begin_value(ec, "integer `" + std::to_string(i) + "`");
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec)
    {
        return begin_value(ec, "integer `" + std::to_string(u) + "`");
    }
    bool on_double(double d, boost::json::string_view, boost::json::error_code& ec)
    {
        return begin_value(ec, "floating point `" + std::to_string(d) + "`");
    }
    bool on_bool(bool b, boost::json::error_code& ec)
    {
        if (!begin_value(ec, b ? "boolean `true`" : "boolean `false`", Field::recursive)) return false;
        if (field_ == Field::recursive) request.recursive = b;
        return true;
    }
    bool on_null(boost::json::error_code& ec) { return begin_value(ec, "null"); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    enum class Top { none, object, array };
    enum class Field { none, directory_id, recursive, ignored };

    bool fail(boost::json::error_code& ec, std::string message)
    {
        shape_error = std::move(message);
        ec = boost::json::make_error_code(boost::json::error::syntax);
        return false;
    }

    // Called as each value starts; checks values that sit directly in the top-level object
    // or array against the member they fill. `accepted` is the one field this kind may fill.
    bool begin_value(boost::json::error_code& ec, std::string const& kind, Field accepted = Field::none)
    {
        if (depth_ == 0) {
            if (kind != "map" && kind != "sequence") {
                return fail(ec, "invalid type: " + kind + ", expected struct CatalogRequest");
            }
            return true;
        }
        if (depth_ != 1) return true;
        if (top_ == Top::array) {
            ++elements_;
            if (elements_ > 2) return fail(ec, "invalid length 3, expected fewer elements in array");
            field_ = elements_ == 1 ? Field::directory_id : Field::recursive;
            if (field_ == Field::directory_id) seen_id_ = true;
        }
        if (field_ == Field::directory_id && accepted != Field::directory_id) {
            return fail(ec, "directoryId: invalid type: " + kind + ", expected a string");
        }
        if (field_ == Field::recursive && accepted != Field::recursive) {
            return fail(ec, "recursive: invalid type: " + kind + ", expected a boolean");
        }
        return true;
    }

    int depth_ = 0;
    Top top_ = Top::none;
    Field field_ = Field::none;
    bool seen_id_ = false;
    bool seen_recursive_ = false;
    std::size_t elements_ = 0;
    std::string key_;
    std::string string_;
};

std::string position(std::string_view body, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
        if (body[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

bool is_json_content_type(std::string_view value)
{
    std::string_view const essence = trim(value.substr(0, value.find(';')));
    std::size_t const slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view const type = essence.substr(0, slash);
    std::string_view const subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    std::string const sub = lower(subtype);
    return lower(type) == "application" && (sub == "json" || (sub.size() > 5 && sub.ends_with("+json")));
}

Result<CatalogRequest> decode_catalog_request(std::optional<std::string_view> content_type, std::string_view body,
                                              std::optional<std::string> const& body_failure)
{
    if (!content_type || !is_json_content_type(*content_type)) {
        return ApiError::bad("Expected request with `Content-Type: application/json`");
    }
    if (body_failure) return ApiError::bad("Failed to buffer the request body: " + *body_failure);

    boost::json::basic_parser<RequestHandler> parser{boost::json::parse_options{}};
    boost::json::error_code ec;
    std::size_t const consumed = parser.write_some(false, body.data(), body.size(), ec);
    RequestHandler& handler = parser.handler();
    if (!handler.shape_error.empty()) {
        return ApiError::bad("Failed to deserialize the JSON body into the target type: " + handler.shape_error +
                             position(body, consumed));
    }
    if (ec) {
        return ApiError::bad("Failed to parse the request body as JSON: " + ec.message() + position(body, consumed));
    }
    // The reader stops after the first value; anything but blanks after it is an error.
    std::size_t const rest = body.find_first_not_of(" \t\r\n", consumed);
    if (rest != std::string_view::npos) {
        return ApiError::bad("Failed to parse the request body as JSON: trailing characters" + position(body, rest + 1));
    }
    return std::move(handler.request);
}

}  // namespace orvessa
