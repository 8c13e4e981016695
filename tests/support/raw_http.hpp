// A deliberately plain HTTP/1.1 client for tests: it sends exactly the bytes a test gives,
// so that missing, doubled or odd headers reach the server as written.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvessa::testing {

struct HttpReply {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // The header names in order, lower-cased.
    std::vector<std::string> header_names() const;
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void send(std::string_view bytes);
    // Reads one response; `head` says it answers a HEAD request and so carries no body.
    HttpReply receive(bool head = false);
    // True when the server closed the connection (reads end) within `limit`.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Sends a well-formed request with Host 127.0.0.1:port and the given extra header lines
    // ("Name: value"), then reads the response.
    HttpReply request(std::string_view method, std::string_view target, std::vector<std::string> const& headers = {},
                      std::string_view body = {});

    std::uint16_t port() const noexcept { return port_; }

private:
    std::uint16_t port_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       std::vector<std::string> const& headers = {}, std::string_view body = {});

// Raw bytes on a fresh connection; the reply to them.
HttpReply http_exchange(std::uint16_t port, std::string_view bytes, bool head = false);

// The per-run token, from the bootstrap endpoint.
std::string fetch_token(std::uint16_t port);

}  // namespace orvessa::testing
