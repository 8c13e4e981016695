#include "http/server.hpp"

#include "http/file_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <chrono>
#include <tuple>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using net::ip::tcp;

constexpr auto as_result = net::as_tuple(net::use_awaitable);
constexpr std::uint64_t max_body_bytes = 2'097'152;
// A request must arrive whole within this time once its first byte is in; a client that
// sends half a request and vanishes does not keep its connection forever.
constexpr std::chrono::seconds request_timeout{30};
// After refusing a body that is too long, what is still arriving is read and dropped for at
// most this long and this much before the connection closes.
constexpr std::chrono::seconds linger_timeout{2};
constexpr std::size_t linger_bytes = 16 * 1024 * 1024;
// Accepting again at once after running out of descriptors would spin a core.
constexpr std::chrono::milliseconds accept_backoff{100};

// One request as read off the connection, or why there is none.
struct Incoming {
    std::optional<Request> request;          // none: the connection is to close
    std::optional<std::string> body_failure;  // why the body was not read in full
};

// A request that cannot be parsed leaves the stream out of step: say so, and close.
net::awaitable<void> refuse_malformed(beast::tcp_stream& stream)
{
    beast_http::response<beast_http::empty_body> refusal{beast_http::status::bad_request, 11};
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await beast_http::async_write(stream, refusal, as_result);
}

bool ends_quietly(boost::system::error_code const& error)
{
    return error == beast_http::error::end_of_stream || error == beast::error::timeout ||
           error == net::error::operation_aborted || error == net::error::connection_reset ||
           error == net::error::eof;
}

// Reads one request within the request timeout. A body over the limit is not read: the
// request still goes to its handler, which reports it, and the connection closes after.
net::awaitable<Incoming> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer)
{
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(max_body_bytes);
    stream.expires_after(request_timeout);
    Incoming incoming;
    auto [header_error, header_bytes] = co_await beast_http::async_read_header(stream, buffer, parser, as_result);
    if (header_error == beast_http::error::body_limit) {
        incoming.body_failure = "length limit exceeded";
    } else if (header_error) {
        if (!ends_quietly(header_error)) co_await refuse_malformed(stream);
        co_return incoming;
    } else if (!parser.is_done()) {
        auto [body_error, body_bytes] = co_await beast_http::async_read(stream, buffer, parser, as_result);
        if (body_error == beast_http::error::body_limit) {
            incoming.body_failure = "length limit exceeded";
        } else if (body_error) {
            co_return incoming;
        }
    }
    stream.expires_never();
    incoming.request = parser.release();
    co_return incoming;
}

// Writes the response: its header, then a string body or a file streamed from the pool.
net::awaitable<boost::system::error_code> write_response(beast::tcp_stream& stream, Request const& request,
                                                         Response& response, net::thread_pool& blocking)
{
    boost::system::error_code error;
    if (!response.file && request.method() != beast_http::verb::head) {
        std::tie(error, std::ignore) = co_await beast_http::async_write(stream, response.message, as_result);
        co_return error;
    }
    beast_http::response_serializer<beast_http::string_body> serializer{response.message};
    std::tie(error, std::ignore) = co_await beast_http::async_write_header(stream, serializer, as_result);
    if (!error && response.file) {
        FileBody const& body = *response.file;
        error = co_await send_file(stream.socket(), body.file, body.offset, body.length, blocking);
    }
    co_return error;
}

// Closing with the client's refused body still arriving would reset the connection and could
// destroy the answer before the client reads it; take in the rest for a short while.
net::awaitable<void> drain_refused_body(beast::tcp_stream& stream)
{
    stream.expires_after(linger_timeout);
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < linger_bytes;) {
        auto [error, n] = co_await stream.async_read_some(net::buffer(sink), as_result);
        if (error) break;
        drained += n;
    }
}

}  // namespace

struct Server::Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    bool idle = false;  // waiting for the next request; read and written on the connection's strand only
};

Server::Server(net::io_context& io, tcp::acceptor acceptor, Router router, net::thread_pool& blocking,
               net::signal_set& signals, bool signals_installed)
    : io_(io),
      acceptor_(std::move(acceptor)),
      router_(std::move(router)),
      blocking_(blocking),
      signals_(signals),
      signals_installed_(signals_installed)
{
}

void Server::start()
{
    net::co_spawn(acceptor_.get_executor(), accept_loop(), net::detached);
    net::co_spawn(io_, watch_signals(), net::detached);
}

void Server::shutdown()
{
    if (stopping_.exchange(true)) return;
    net::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    std::lock_guard lock(mutex_);
    for (auto const& entry : connections_) {
        net::post(entry.second->stream.get_executor(), [connection = entry.second] {
            // Bytes already waiting on the socket are a request under way; it may finish.
            boost::system::error_code error;
            auto& socket = connection->stream.socket();
            if (connection->idle && socket.available(error) == 0) socket.cancel(error);
        });
    }
}

net::awaitable<void> Server::watch_signals()
{
    // A handler that could not be installed counts as the signal.
    if (signals_installed_) co_await signals_.async_wait(as_result);
    shutdown();
}

net::awaitable<void> Server::accept_loop()
{
    net::steady_timer backoff(acceptor_.get_executor());
    while (!stopping_) {
        auto [error, socket] = co_await acceptor_.async_accept(net::make_strand(io_), as_result);
        if (stopping_) break;
        if (error) {
            if (error == net::error::operation_aborted || error == net::error::bad_descriptor) break;
            backoff.expires_after(accept_backoff);
            co_await backoff.async_wait(as_result);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(std::move(socket));
        {
            std::lock_guard lock(mutex_);
            connections_.emplace(connection.get(), connection);
        }
        auto executor = connection->stream.get_executor();
        net::co_spawn(executor, serve(std::move(connection)), net::detached);
    }
}

void Server::forget(Connection* connection)
{
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

net::awaitable<bool> Server::await_next_request(Connection& connection)
{
    // Bytes already buffered are the next request.
    if (connection.buffer.size() != 0) co_return true;
    connection.idle = true;
    // During the drain a connection takes no new request, unless its first bytes are in.
    boost::system::error_code error;
    auto& socket = connection.stream.socket();
    if (stopping_ && socket.available(error) == 0) co_return false;
    auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, as_result);
    connection.idle = false;
    co_return !wait_error;
}

net::awaitable<void> Server::serve(std::shared_ptr<Connection> connection)
{
    beast::tcp_stream& stream = connection->stream;
    bool unread_body = false;
    try {
        while (co_await await_next_request(*connection)) {
            Incoming incoming = co_await read_request(stream, connection->buffer);
            if (!incoming.request) break;
            Request const& request = *incoming.request;
            unread_body = incoming.body_failure.has_value();
            Response response = co_await router_.handle(request, incoming.body_failure);
            // After an unread body the next request cannot be found; during the drain no new one is taken.
            bool const keep_alive = request.keep_alive() && !unread_body && !response.close_after && !stopping_;
            response.message.version(request.version());
            response.message.keep_alive(keep_alive);
            auto const write_error = co_await write_response(stream, request, response, blocking_);
            if (write_error || !keep_alive) break;
        }
    } catch (std::exception const&) {
        // A failure inside one request ends that connection only.
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (unread_body) co_await drain_refused_body(stream);
    stream.socket().close(ignored);
    forget(connection.get());
}

}  // namespace orvessa::http
