// The page's side of the API for integration tests: the token, listings and catalogs.
#pragma once

#include "support/raw_http.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <string>

namespace orvessa::testing {

class ApiSession {
public:
    explicit ApiSession(std::uint16_t port);

    std::uint16_t port() const noexcept { return port_; }
    std::string const& token() const noexcept { return token_; }
    std::string token_header() const { return "X-Orvessa-Token: " + token_; }

    // GET /api/directories?path=… (percent-encoded); the reply as it came.
    HttpReply list(std::filesystem::path const& path);
    // The identifier of a folder, from a listing of it.
    std::string directory_id(std::filesystem::path const& path);
    // POST /api/catalogs with a JSON body.
    HttpReply create_catalog_raw(std::string const& body, std::string const& content_type = "application/json");
    // Creates a catalog of `folder` and returns its reply as JSON; fails the test otherwise.
    boost::json::object create_catalog(std::filesystem::path const& folder, bool recursive = false);
    // The media URL of the item of that name ("a/b.jpg") in a creation reply.
    static std::string media_path(boost::json::object const& catalog, std::string const& name);

private:
    std::uint16_t port_;
    std::string token_;
};

std::string percent_encode(std::string_view text);
std::string json_message(HttpReply const& reply);

}  // namespace orvessa::testing
