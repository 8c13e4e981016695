#include "http/connection.hpp"

#include "http/file_sender.hpp"
#include "platform/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <optional>
#include <vector>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using net::ip::tcp;

constexpr auto as_result = net::as_tuple(net::use_awaitable);
constexpr std::uint64_t max_body_bytes = 2'097'152;
// After refusing a body that is too long, what is still arriving is read and dropped for at
// most this long and this much before the connection closes.
constexpr std::chrono::seconds linger_timeout{2};
constexpr std::size_t linger_bytes = 16 * 1024 * 1024;
// The first bytes of a request are read in one go of at most this much.
constexpr std::size_t first_read_bytes = 8192;

// One request as read off the connection, or why there is none.
struct Incoming {
    std::optional<Request> request;           // none: the connection is to close
    std::optional<std::string> body_failure;  // why the body was not read in full
};

bool ends_quietly(boost::system::error_code const& error)
{
    return error == beast_http::error::end_of_stream || error == net::error::operation_aborted ||
           error == net::error::connection_reset || error == net::error::eof;
}

// Waits while the connection is idle; false when it is to close instead.
net::awaitable<bool> await_next_request(Connection& connection, bool first, std::atomic<bool> const& stopping)
{
    // Bytes already buffered are the next request.
    if (connection.buffer.size() != 0) {
        connection.enter(Phase::reading);
        co_return true;
    }
    connection.enter(first ? Phase::first_request : Phase::idle);
    // During the drain a connection takes no new request, unless its first bytes are in.
    boost::system::error_code error;
    if (stopping && connection.socket.available(error) == 0) co_return false;
    auto [read_error, n] =
        co_await connection.socket.async_read_some(connection.buffer.prepare(first_read_bytes), as_result);
    connection.buffer.commit(n);
    // The request's own limit runs from its first bytes.
    connection.enter(Phase::reading);
    co_return !read_error && n > 0;
}

// Reads one request. A body over the limit is not read: the request still goes to its
// handler, which reports it, and the connection closes after. A request that cannot be parsed
// leaves the stream out of step: it is answered 400 and the connection closes.
net::awaitable<Incoming> read_request(tcp::socket& socket, beast::flat_buffer& buffer)
{
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(max_body_bytes);
    Incoming incoming;
    auto [header_error, header_bytes] = co_await beast_http::async_read_header(socket, buffer, parser, as_result);
    if (header_error == beast_http::error::body_limit) {
        incoming.body_failure = "length limit exceeded";
    } else if (header_error) {
        if (!ends_quietly(header_error)) {
            beast_http::response<beast_http::empty_body> refusal{beast_http::status::bad_request, 11};
            refusal.keep_alive(false);
            refusal.prepare_payload();
            beast_http::response_serializer<beast_http::empty_body> serializer{refusal};
            while (!serializer.is_done()) {
                boost::system::error_code error;
                beast_http::write_some(socket, serializer, error);
                if (error) break;  // a client that cannot take 60 bytes gets no explanation
            }
        }
        co_return incoming;
    } else if (!parser.is_done()) {
        auto [body_error, body_bytes] = co_await beast_http::async_read(socket, buffer, parser, as_result);
        if (body_error == beast_http::error::body_limit) {
            incoming.body_failure = "length limit exceeded";
        } else if (body_error) {
            co_return incoming;
        }
    }
    incoming.request = parser.release();
    co_return incoming;
}

// Writes the response: its header and string body, or its header and a file streamed from
// the pool. Each write goes out at once when the socket has room; only a full socket waits.
net::awaitable<boost::system::error_code> write_response(tcp::socket& socket, Request const& request,
                                                         Response& response, net::thread_pool& media,
                                                         Progress& progress)
{
    beast_http::response_serializer<beast_http::string_body> serializer{response.message};
    bool const header_only = response.file || request.method() == beast_http::verb::head;
    serializer.split(header_only);
    // A file's first bytes follow at once: the header waits to leave with them.
    int const flags = response.file ? platform::more_follows_flags() : 0;
    auto const written = [&] { return header_only ? serializer.is_header_done() : serializer.is_done(); };
    std::vector<net::const_buffer> pending;
    while (!written()) {
        boost::system::error_code error;
        pending.clear();
        serializer.next(error, [&](boost::system::error_code&, auto const& buffers) {
            for (net::const_buffer const buffer : beast::buffers_range_ref(buffers)) pending.push_back(buffer);
        });
        if (error) co_return error;
        std::size_t const size = net::buffer_size(pending);
        error = co_await write_all(socket, pending, progress, flags);
        if (error) co_return error;
        serializer.consume(size);
    }
    if (!response.file) co_return boost::system::error_code{};
    FileBody const& body = *response.file;
    co_return co_await send_file(socket, body.file, body.offset, body.length, media, progress);
}

// Closing with the client's refused body still arriving would reset the connection and could
// destroy the answer before the client reads it; take in the rest for a short while.
net::awaitable<void> drain_refused_body(tcp::socket& socket)
{
    net::steady_timer deadline(socket.get_executor());
    deadline.expires_after(linger_timeout);
    deadline.async_wait([&socket](boost::system::error_code const& error) {
        boost::system::error_code ignored;
        if (!error) socket.cancel(ignored);
    });
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < linger_bytes;) {
        auto [error, n] = co_await socket.async_read_some(net::buffer(sink), as_result);
        if (error) break;
        drained += n;
    }
    deadline.cancel();
}

}  // namespace

net::awaitable<void> serve_connection(Connection& connection, Router& router, net::thread_pool& media,
                                      std::atomic<bool> const& stopping)
{
    tcp::socket& socket = connection.socket;
    // Work for a client that has gone away may stop early.
    auto const native = static_cast<platform::NativeSocket>(socket.native_handle());
    ClientGone const gone = [native] { return platform::peer_has_closed(native); };
    bool unread_body = false;
    try {
        for (bool first = true; co_await await_next_request(connection, first, stopping); first = false) {
            Incoming incoming = co_await read_request(socket, connection.buffer);
            if (!incoming.request) break;
            Request const& request = *incoming.request;
            unread_body = incoming.body_failure.has_value();
            connection.enter(Phase::handling);
            Response response = co_await router.handle(request, incoming.body_failure, gone);
            // After an unread body the next request cannot be found; during the drain no new one is taken.
            bool const keep_alive = request.keep_alive() && !unread_body && !response.close_after && !stopping;
            response.message.version(request.version());
            response.message.keep_alive(keep_alive);
            connection.enter(Phase::writing);
            auto const write_error = co_await write_response(socket, request, response, media, connection.since);
            if (write_error || !keep_alive) break;
        }
    } catch (std::exception const&) {
        // A failure inside one request ends that connection only.
    }
    boost::system::error_code ignored;
    if (connection.expired && connection.phase == Phase::writing) {
        // A client that takes nothing is reset, so that what waits for it in the system's
        // buffers is dropped at once rather than offered to it for minutes.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (unread_body) co_await drain_refused_body(socket);
    socket.close(ignored);
}

}  // namespace orvessa::http
