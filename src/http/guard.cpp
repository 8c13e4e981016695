/*
 * Decides whether a request may reach the router, checking in turn Host, Origin, the fetch site
 * and, on API paths, the token. It also stamps the fixed security headers onto responses.
 */
#include "http/guard.hpp"

#include "platform/text.hpp"

#include <string>

namespace orvessa::http {

bool admits(std::uint16_t port, std::string_view token, GuardInput const& request)
{
    std::string_view const host =
        request.host && platform::visible_ascii(*request.host) ? *request.host : std::string_view{};
    std::string const port_text = std::to_string(port);
    if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) return false;

    if (request.origin) {
        if (!platform::visible_ascii(*request.origin)) return false;
        if (*request.origin != "http://" + std::string(host)) return false;
    }

    if (request.fetch_site && *request.fetch_site != "same-origin" && *request.fetch_site != "none") {
        return false;
    }

    // "/api/bootstrap" is the one API path reachable without the token.
    if (request.path.starts_with("/api/") && request.path != "/api/bootstrap") {
        if (!request.token || !platform::visible_ascii(*request.token) || *request.token != token) return false;
    }
    return true;
}

void stamp_security_headers(boost::beast::http::fields& headers)
{
    headers.set("x-content-type-options", "nosniff");
    headers.set("referrer-policy", "no-referrer");
    headers.set("cross-origin-resource-policy", "same-origin");
    headers.set("content-security-policy", content_security_policy);
    headers.set("cache-control", "no-store");
}

}  // namespace orvessa::http
