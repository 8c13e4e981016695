// The request guard: only the page served from the printed URL, or the user directly, gets in.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvessa::http {

// The first occurrence of each header the guard reads, and the path as written.
struct GuardInput {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> fetch_site;
    std::optional<std::string_view> token;
    std::string_view path;
};

// Whether the request may reach the router. A refusal is always ApiError::forbidden().
bool admits(std::uint16_t port, std::string_view token, GuardInput const& request);

// Every response that passed the guard leaves with these five headers, replacing any
// earlier value of the same name.
void stamp_security_headers(boost::beast::http::fields& headers);

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; object-src 'none'";

}  // namespace orvessa::http
