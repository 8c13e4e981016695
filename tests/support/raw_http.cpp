/*
 * Implements the test HTTP client over a blocking Boost.Asio socket on the loopback address.
 * Requests go out as text exactly as built, and each reply is parsed by Boost.Beast into an
 * HttpReply that keeps header order and duplicates. An HttpClient holds one connection and one
 * read buffer across calls, so several requests or raw byte sequences can follow each other on it;
 * the free functions open a fresh client for each call. A receive timeout on the socket bounds
 * every blocking read.
 */
#include "support/raw_http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/time.h>

namespace orvessa::testing {
namespace {

namespace beast_http = boost::beast::http;

// ASCII-only lower-casing, independent of the C locale; bytes outside A to Z pass through
// unchanged.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Splits milliseconds for SO_RCVTIMEO, e.g. 1500 ms gives 1 s and 500000 µs; a blocked read that
// waits longer then fails instead of hanging the test.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

// With a doubled header only the first, in received order, is returned.
std::optional<std::string> HttpReply::header(std::string_view name) const
{
    std::string const wanted = lower(name);
    for (auto const& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpReply::header_names() const
{
    std::vector<std::string> names;
    for (auto const& entry : headers) names.push_back(lower(entry.first));
    return names;
}

// Connects at once, so a refused port throws here; the timeout covers every later read until
// closed_by_server replaces it.
HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds timeout) : port_(port), socket_(io_)
{
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    set_receive_timeout(socket_.native_handle(), timeout);
}

void HttpClient::send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

// skip(head) stops the parser from waiting for the body a HEAD reply's Content-Length announces;
// bytes read past this response stay in buffer_ for the next call.
HttpReply HttpClient::receive(bool head)
{
    beast_http::response_parser<beast_http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.skip(head);
    beast_http::read(socket_, buffer_, parser);
    auto message = parser.release();
    HttpReply reply;
    reply.status = message.result_int();
    for (auto const& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = std::move(message.body());
    return reply;
}

// A timeout, or a byte actually arriving, returns false; the shorter timeout stays on the socket
// afterwards.
bool HttpClient::closed_by_server(std::chrono::milliseconds limit)
{
    set_receive_timeout(socket_.native_handle(), limit);
    char byte;
    boost::system::error_code error;
    socket_.read_some(boost::asio::buffer(&byte, 1), error);
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
}

HttpReply HttpClient::request(std::string_view method, std::string_view target, std::vector<std::string> const& headers,
                              std::string_view body)
{
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    text.append("Host: 127.0.0.1:").append(std::to_string(port_)).append("\r\n");
    for (auto const& line : headers) text.append(line).append("\r\n");
    // Every POST states a length, even 0, while other methods without a body send none.
    if (!body.empty() || method == "POST")
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    text.append("\r\n").append(body);
    send(text);
    return receive(method == "HEAD");
}

HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       std::vector<std::string> const& headers, std::string_view body)
{
    HttpClient client(port);
    return client.request(method, target, headers, body);
}

// Adds nothing to the bytes: no Host and no Content-Length.
HttpReply http_exchange(std::uint16_t port, std::string_view bytes, bool head)
{
    HttpClient client(port);
    client.send(bytes);
    return client.receive(head);
}

std::string fetch_token(std::uint16_t port)
{
    HttpReply const reply = http_request(port, "GET", "/api/bootstrap");
    if (reply.status != 200) throw std::runtime_error("bootstrap failed");
    // Boost.JSON throws when the body is not JSON or lacks a string "token".
    return std::string(boost::json::parse(reply.body).at("token").as_string());
}

}  // namespace orvessa::testing
