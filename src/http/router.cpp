/*
 * Matches a request's path segments against a fixed route table, checks the method,
 * percent-decodes the "{}" parameters and calls the handler for the matched route. A path that
 * matches no route is served from the bundled assets. Replies become Responses: JSON for API
 * calls, and headers plus either in-memory bytes or a file stream for media. Every request passes
 * the guard first in handle, and route runs only once the guard admits it.
 */
#include "http/router.hpp"

#include "browse/listing.hpp"
#include "catalog/catalogs.hpp"
#include "core/percent.hpp"
#include "http/assets.hpp"
#include "http/guard.hpp"
#include "http/json_body.hpp"
#include "http/request_target.hpp"
#include "media/details.hpp"
#include "media/media.hpp"
#include "platform/text.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <array>
#include <span>
#include <vector>

namespace orvessa::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::asio::awaitable;

enum class RouteId { bootstrap, directories, create_catalog, delete_catalog, heartbeat, item_details, dates, media };

struct Route {
    RouteId id;
    // Slots past `length` stay empty views and are never compared.
    std::array<std::string_view, 5> pattern;  // "{}" matches one non-empty segment
    std::size_t length;
    beast_http::verb method;
};

// Searched in order and the first match wins; a literal such as "heartbeat" in the third slot
// still matches delete_catalog's "{}", because only the segment count and the literals decide.
constexpr std::array<Route, 8> routes{{
    {RouteId::bootstrap, {"api", "bootstrap"}, 2, beast_http::verb::get},
    {RouteId::directories, {"api", "directories"}, 2, beast_http::verb::get},
    {RouteId::create_catalog, {"api", "catalogs"}, 2, beast_http::verb::post},
    {RouteId::delete_catalog, {"api", "catalogs", "{}"}, 3, beast_http::verb::delete_},
    {RouteId::heartbeat, {"api", "catalogs", "{}", "heartbeat"}, 4, beast_http::verb::post},
    {RouteId::item_details, {"api", "catalogs", "{}", "items", "{}"}, 5, beast_http::verb::get},
    {RouteId::dates, {"api", "catalogs", "{}", "dates"}, 4, beast_http::verb::get},
    {RouteId::media, {"media", "{}", "{}"}, 3, beast_http::verb::get},
}};

// Splits "/a/b" into its segments; a path that does not begin with "/" has none.
std::vector<std::string_view> segments_of(std::string_view path)
{
    std::vector<std::string_view> segments;
    if (!path.starts_with('/')) return segments;
    path.remove_prefix(1);
    for (;;) {
        std::size_t const slash = path.find('/');
        // With npos, substr takes the rest, so empty segments are kept: "/api/" gives {"api", ""}
        // and "/" gives {""}. Neither matches a route.
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool matches(Route const& route, std::span<std::string_view const> segments)
{
    if (segments.size() != route.length) return false;
    for (std::size_t i = 0; i < route.length; ++i) {
        // A "{}" slot takes any non-empty segment; literals must match exactly, case included, on
        // the still percent-encoded text.
        if (route.pattern[i] == "{}" ? segments[i].empty() : segments[i] != route.pattern[i]) return false;
    }
    return true;
}

// A path parameter: percent-decoded, and refused unless the bytes are UTF-8.
std::optional<std::string> decode_segment(std::string_view segment)
{
    std::string decoded = percent_decode(segment);
    if (!platform::valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string_view> first_header(Request const& request, std::string_view name)
{
    auto const found = request.find(name);
    if (found == request.end()) return std::nullopt;
    // Only the first of repeated fields is returned.
    return found->value();
}

Response method_not_allowed(beast_http::verb method)
{
    Response response = make_empty_response(405);
    // The Allow value names the route's own method, and a GET route lists HEAD too, since route
    // accepts HEAD wherever GET is allowed.
    response.message.set(beast_http::field::allow,
                         method == beast_http::verb::get ? "GET, HEAD" : beast_http::to_string(method));
    return response;
}

Response json_reply(std::string body) { return make_response(200, "application/json", std::move(body)); }

Response media_response(MediaReply reply, bool head)
{
    std::string const size = std::to_string(reply.size);
    if (reply.status == 416) {
        Response refused = render(ApiError::invalid_range());
        refused.message.set(beast_http::field::content_range, "bytes */" + size);
        return refused;
    }
    Response response;
    response.message.result(reply.status);
    response.message.set(beast_http::field::content_type, reply.content_type);
    // Content-Length is set from the reply even for HEAD, so a HEAD response announces what the
    // GET would send.
    response.message.set(beast_http::field::content_length, std::to_string(reply.length));
    response.message.set(beast_http::field::accept_ranges, "bytes");
    if (reply.status == 206) {
        // Example: start 100, length 50, size 1000 gives "bytes 100-149/1000".
        response.message.set(
            beast_http::field::content_range,
            "bytes " + std::to_string(reply.start) + "-" + std::to_string(reply.start + reply.length - 1) + "/" + size);
    }
    if (head) return response;
    if (reply.bytes) {
        // When there are fewer bytes than were announced, the length cannot be met, so the
        // connection must close after sending them.
        response.close_after = reply.bytes->size() < reply.length;
        response.message.body() = std::move(*reply.bytes);
    } else {
        // The message body stays empty here; the connection streams `length` bytes of the file
        // from `start`.
        response.file = FileBody{std::move(reply.file), reply.start, reply.length};
    }
    return response;
}

}  // namespace

Router make_router(AppState state) { return Router(std::move(state)); }

awaitable<Response> Router::handle(Request const& request, std::optional<std::string> body_failure, ClientGone gone)
{
    RequestTarget const target = split_target(request.target());
    GuardInput const guard_input{
        first_header(request, "host"),
        first_header(request, "origin"),
        first_header(request, "sec-fetch-site"),
        first_header(request, "x-orvessa-token"),
        target.path,
    };
    // The guard sees the raw, undecoded path and the request headers; a refusal returns here,
    // before any routing.
    if (!admits(state_.port(), state_.token(), guard_input)) co_return render(ApiError::forbidden());

    Response response = co_await route(request, std::move(body_failure), std::move(gone));
    stamp_security_headers(response.message);
    co_return response;
}

awaitable<Response> Router::route(Request const& request, std::optional<std::string> body_failure, ClientGone gone)
{
    // Splitting again is cheap, because the target is only cut into views and nothing is copied.
    RequestTarget const target = split_target(request.target());
    std::vector<std::string_view> const segments = segments_of(target.path);

    Route const* matched = nullptr;
    for (Route const& candidate : routes) {
        if (matches(candidate, segments)) {
            matched = &candidate;
            break;
        }
    }
    if (matched == nullptr) {
        // Any method reaches the assets; only matched routes check the method.
        auto reply = assets(target.path);
        if (!reply) co_return render(reply.error());
        co_return make_response(200, reply->content_type, std::string(reply->body));
    }

    beast_http::verb const method = request.method();
    bool const accepted =
        method == matched->method || (matched->method == beast_http::verb::get && method == beast_http::verb::head);
    // A matched path with the wrong method gets a 405 and never falls back to the assets.
    if (!accepted) co_return method_not_allowed(matched->method);

    std::vector<std::string> parameters;
    // Parameters are collected in the order of the "{}" slots, so parameters[0] is the first one
    // and parameters[1] the second.
    for (std::size_t i = 0; i < matched->length; ++i) {
        if (matched->pattern[i] != "{}") continue;
        auto decoded = decode_segment(segments[i]);
        if (!decoded) {
            co_return make_response(400, "text/plain; charset=utf-8",
                                    "Invalid URL: a path segment is not valid UTF-8 once percent-decoded.");
        }
        parameters.push_back(std::move(*decoded));
    }

    switch (matched->id) {
    case RouteId::bootstrap: {
        boost::json::object body;
        body.emplace("token", state_.token());
        co_return json_reply(boost::json::serialize(body));
    }
    case RouteId::directories: {
        auto listing = co_await directories(state_, target.query, std::move(gone));
        if (!listing) co_return render(listing.error());
        co_return json_reply(listing_json(*listing));
    }
    case RouteId::create_catalog: {
        auto body = json_body(request, body_failure);
        // A body that failed to arrive or could not be parsed is passed on as an error Result, so
        // create_catalog decides the answer.
        auto decoded = body ? decode_catalog_request(*body) : Result<CatalogRequest>(body.error());
        auto reply = co_await create_catalog(state_, std::move(decoded), std::move(gone));
        if (!reply) co_return render(reply.error());
        co_return json_reply(std::move(*reply));
    }
    case RouteId::delete_catalog:
        // Deletion answers 204 whatever delete_catalog does.
        delete_catalog(state_, parameters[0]);
        co_return make_empty_response(204);
    case RouteId::heartbeat: {
        auto const seen = heartbeat(state_, parameters[0]);
        if (!seen) co_return render(seen.error());
        co_return make_empty_response(204);
    }
    case RouteId::item_details: {
        auto reply = co_await item_details(state_, std::move(parameters[0]), std::move(parameters[1]));
        if (!reply) co_return render(reply.error());
        co_return json_reply(std::move(*reply));
    }
    case RouteId::dates: {
        auto reply = co_await dates(state_, std::move(parameters[0]), target.query, std::move(gone));
        if (!reply) co_return render(reply.error());
        co_return json_reply(std::move(*reply));
    }
    case RouteId::media: {
        auto reply = co_await media(state_, std::move(parameters[0]), std::move(parameters[1]),
                                    first_header(request, "range"), method == beast_http::verb::head);
        if (!reply) co_return render(reply.error());
        co_return media_response(std::move(*reply), method == beast_http::verb::head);
    }
    }
    // Reached only by an id that has no case in the switch above.
    co_return render(ApiError::missing("Unknown endpoint."));
}

}  // namespace orvessa::http
