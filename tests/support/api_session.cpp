/*
 * Sends the page's API requests to a server on a loopback port, each carrying the token fetched
 * once when the session is made. create_catalog chains two calls: it lists the folder to learn its
 * directory id, then posts a catalog of it. Both steps throw on any status but 200, so a test
 * stops at the first step that fails. media_path then turns a creation reply into the URL of one
 * item.
 */
#include "support/api_session.hpp"

#include "support/server_process.hpp"

#include <boost/json/parse.hpp>

#include <stdexcept>

namespace orvessa::testing {

std::string percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Letters, digits and - _ . ~ pass through; every other byte becomes %XX in upper-case hex, so
    // a space gives %20 and the two UTF-8 bytes of é give %C3%A9.
    for (char const c : text) {
        // Taken as unsigned so that bytes above 127 split into a high and a low nibble of 0 to 15
        // for indexing hex.
        auto const byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

std::string json_message(HttpReply const& reply)
{
    // Throws when the body is not JSON or has no string "message".
    return std::string(boost::json::parse(reply.body).at("message").as_string());
}

ApiSession::ApiSession(std::uint16_t port) : port_(port), token_(fetch_token(port)) {}

HttpReply ApiSession::list(std::filesystem::path const& path)
{
    return http_request(port_, "GET", "/api/directories?path=" + percent_encode(server_path(path)), {token_header()});
}

std::string ApiSession::directory_id(std::filesystem::path const& path)
{
    HttpReply const reply = list(path);
    if (reply.status != 200) throw std::runtime_error("listing failed: " + reply.body);
    // The listing's "current" object describes the listed folder itself.
    return std::string(boost::json::parse(reply.body).at("current").at("id").as_string());
}

HttpReply ApiSession::create_catalog_raw(std::string const& body, std::string const& content_type)
{
    return http_request(port_, "POST", "/api/catalogs", {token_header(), "Content-Type: " + content_type}, body);
}

boost::json::object ApiSession::create_catalog(std::filesystem::path const& folder, bool recursive)
{
    std::string const body =
        R"({"directoryId":")" + directory_id(folder) + R"(","recursive":)" + (recursive ? "true" : "false") + "}";
    HttpReply const reply = create_catalog_raw(body);
    if (reply.status != 200) throw std::runtime_error("catalog creation failed: " + reply.body);
    return boost::json::parse(reply.body).as_object();
}

std::string ApiSession::media_path(boost::json::object const& catalog, std::string const& name)
{
    // Scans the items in order and returns the first whose name matches; when none does, it
    // throws, so a misspelt name fails the test.
    for (auto const& item : catalog.at("items").as_array()) {
        if (item.at("name").as_string() == server_name(name)) {
            return "/media/" + std::string(catalog.at("catalogId").as_string()) + "/" +
                   std::string(item.at("id").as_string());
        }
    }
    throw std::runtime_error("no item " + name);
}

}  // namespace orvessa::testing
