/*
 * Decodes the body of a catalog creation by feeding Boost.JSON parser events into a handler that
 * checks the shape as each value arrives, without building a document first. The handler tracks
 * nesting depth and which member the current top-level value fills. directoryId must be a string
 * and recursive a boolean, in either the object form or the array form of up to two elements. A
 * wrong shape sets shape_error and raises a syntax error to stop the parser.
 * decode_catalog_request reports a shape error ahead of a plain parse error, adds a line and
 * column, and rejects anything but blanks after the first value.
 */
#include "catalog/catalog_request.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <string>

namespace orvessa {
namespace {

// The kinds of JSON value the reader reports, with what a failure message shows of each.
enum class ValueKind { object, array, string, int64, uint64, floating, boolean, null };

// Only the member that matches kind is meaningful, and string borrows text that lives only for the
// event that built the Value.
struct Value {
    ValueKind kind;
    std::string_view string = {};
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double floating = 0;
    bool boolean = false;
};

// How a failure names a value; only built when a request is refused.
std::string describe(Value const& value)
{
    switch (value.kind) {
    case ValueKind::object:
        return "map";
    case ValueKind::array:
        return "sequence";
    case ValueKind::string:
        return "string \"" + std::string(value.string) + "\"";
    case ValueKind::int64:
        return "integer `" + std::to_string(value.int64) + "`";
    case ValueKind::uint64:
        return "integer `" + std::to_string(value.uint64) + "`";
    case ValueKind::floating:
        // std::to_string prints six fixed decimals, so 1.5 shows as `1.500000`.
        return "floating point `" + std::to_string(value.floating) + "`";
    case ValueKind::boolean:
        return value.boolean ? "boolean `true`" : "boolean `false`";
    case ValueKind::null:
        return "null";
    }
    return "value";
}

// Events of the JSON reader, checked against the shape of CatalogRequest as they arrive, so
// that a duplicate member is seen (a document model would keep only one of the two).
class RequestHandler {
public:
    // basic_parser reads these limits from its handler, and the largest size_t means the parser
    // itself bounds no array, object, string or key.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    CatalogRequest request;
    std::string shape_error;  // set when the JSON is well-formed so far but of the wrong shape

    bool on_document_begin(boost::json::error_code&) { return true; }
    // For example {} fails here for the missing directoryId and [] fails for zero elements, while
    // ["x"] passes with recursive left false.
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
        if (!begin_value(ec, {ValueKind::array})) return false;
        // Only the outermost container sets top_; nested ones only deepen depth_.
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
        if (!begin_value(ec, {ValueKind::object})) return false;
        if (depth_ == 0) top_ = Top::object;
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&)
    {
        --depth_;
        return true;
    }

    // A long string can arrive in pieces, and string_ gathers them until on_string delivers the
    // last one.
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        string_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec)
    {
        string_.append(s.data(), s.size());
        std::string value = std::move(string_);
        // A moved-from string is valid but unspecified, so clearing it leaves string_ empty for
        // the next string.
        string_.clear();
        // In the array form, begin_value may set field_ here, and the test on the next line uses
        // that new value.
        if (!begin_value(ec, {ValueKind::string, value}, Field::directory_id)) return false;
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
        // Keys of nested objects leave field_ unchanged, so values inside an ignored member stay
        // ignored.
        if (depth_ == 1) {
            if (key_ == "directoryId") {
                // A duplicate fails at its key, before its value is read, as in
                // {"directoryId":"a","directoryId":"b"}.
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

    // Number parts are skipped because the whole number arrives later in on_int64, on_uint64 or
    // on_double.
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code& ec)
    {
        // A number passes only where no field is being filled, such as an ignored member or a
        // nested value.
        return begin_value(ec, {.kind = ValueKind::int64, .int64 = i});
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec)
    {
        return begin_value(ec, {.kind = ValueKind::uint64, .uint64 = u});
    }
    bool on_double(double d, boost::json::string_view, boost::json::error_code& ec)
    {
        return begin_value(ec, {.kind = ValueKind::floating, .floating = d});
    }
    bool on_bool(bool b, boost::json::error_code& ec)
    {
        if (!begin_value(ec, {.kind = ValueKind::boolean, .boolean = b}, Field::recursive)) return false;
        if (field_ == Field::recursive) request.recursive = b;
        return true;
    }
    bool on_null(boost::json::error_code& ec) { return begin_value(ec, {ValueKind::null}); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    enum class Top { none, object, array };
    enum class Field { none, directory_id, recursive, ignored };

    // The syntax code only stops the parser, and the caller tells shape failures apart by a
    // non-empty shape_error.
    bool fail(boost::json::error_code& ec, std::string message)
    {
        shape_error = std::move(message);
        ec = boost::json::make_error_code(boost::json::error::syntax);
        return false;
    }

    // Called as each value starts; checks values that sit directly in the top-level object
    // or array against the member they fill. `accepted` is the one field this kind may fill.
    bool begin_value(boost::json::error_code& ec, Value const& value, Field accepted = Field::none)
    {
        // The document itself must be a container, so the body "abc" gives: invalid type: string
        // "abc", expected struct CatalogRequest.
        if (depth_ == 0) {
            if (value.kind != ValueKind::object && value.kind != ValueKind::array) {
                return fail(ec, "invalid type: " + describe(value) + ", expected struct CatalogRequest");
            }
            return true;
        }
        // Values deeper than the top-level container belong to ignored members and are not
        // checked.
        if (depth_ != 1) return true;
        if (top_ == Top::array) {
            ++elements_;
            // Because a third element fails at once, the count in this message is always 3.
            if (elements_ > 2) return fail(ec, "invalid length 3, expected fewer elements in array");
            // In the array form the position picks the field: the first element is directoryId and
            // the second is recursive.
            field_ = elements_ == 1 ? Field::directory_id : Field::recursive;
            if (field_ == Field::directory_id) seen_id_ = true;
        }
        // For example, {"directoryId": 5} gives: directoryId: invalid type: integer `5`, expected
        // a string.
        if (field_ == Field::directory_id && accepted != Field::directory_id) {
            return fail(ec, "directoryId: invalid type: " + describe(value) + ", expected a string");
        }
        if (field_ == Field::recursive && accepted != Field::recursive) {
            return fail(ec, "recursive: invalid type: " + describe(value) + ", expected a boolean");
        }
        return true;
    }

    // depth_ counts open containers, and 1 means directly inside the top-level one.
    int depth_ = 0;
    Top top_ = Top::none;
    Field field_ = Field::none;
    bool seen_id_ = false;
    bool seen_recursive_ = false;
    // Counts only the elements of a top-level array.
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

Result<CatalogRequest> decode_catalog_request(std::string_view body)
{
    // The default options read strict JSON, so comments and trailing commas are refused.
    boost::json::basic_parser<RequestHandler> parser{boost::json::parse_options{}};
    boost::json::error_code ec;
    // With more set to false the body is taken as complete, and consumed marks where the reader
    // stopped, which each message uses for its position.
    std::size_t const consumed = parser.write_some(false, body.data(), body.size(), ec);
    RequestHandler& handler = parser.handler();
    // The shape error is checked first because fail also sets ec, which would otherwise yield only
    // a generic syntax message.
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
        return ApiError::bad("Failed to parse the request body as JSON: trailing characters" +
                             position(body, rest + 1));
    }
    // The request is moved out because the parser, which owns the handler, is destroyed on return.
    return std::move(handler.request);
}

}  // namespace orvessa
