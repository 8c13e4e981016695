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

}  // namespace

struct Server::Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool idle = false;  // waiting for the next request; read and written on the connection's strand only
};

Server::Server(net::io_context& io, tcp::acceptor acceptor, App app, net::signal_set& signals, bool signals_installed)
    : io_(io),
      acceptor_(std::move(acceptor)),
      app_(std::move(app)),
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

net::awaitable<void> Server::serve(std::shared_ptr<Connection> connection)
{
    beast::tcp_stream& stream = connection->stream;
    beast::flat_buffer buffer;
    bool unread_body = false;
    try {
        for (;;) {
            if (buffer.size() == 0) {
                connection->idle = true;
                // During the drain a connection takes no new request, unless its first bytes are in.
                boost::system::error_code error;
                if (stopping_ && stream.socket().available(error) == 0) break;
                auto [wait_error] = co_await stream.socket().async_wait(tcp::socket::wait_read, as_result);
                connection->idle = false;
                if (wait_error) break;
            }

            beast_http::request_parser<beast_http::string_body> parser;
            parser.body_limit(max_body_bytes);
            stream.expires_after(request_timeout);
            auto [read_error, header_bytes] = co_await beast_http::async_read_header(stream, buffer, parser, as_result);
            std::optional<std::string> body_failure;
            if (read_error == beast_http::error::body_limit) {
                // A content-length over the limit is refused once the header is in; the request
                // still goes to its handler, which reports it.
                body_failure = "length limit exceeded";
                unread_body = true;
            } else if (read_error) {
                if (read_error != beast_http::error::end_of_stream && read_error != beast::error::timeout &&
                    read_error != net::error::operation_aborted && read_error != net::error::connection_reset &&
                    read_error != net::error::eof) {
                    // A malformed request: say so and close, as the stream cannot be resynchronised.
                    beast_http::response<beast_http::empty_body> refusal{beast_http::status::bad_request, 11};
                    refusal.keep_alive(false);
                    refusal.prepare_payload();
                    co_await beast_http::async_write(stream, refusal, as_result);
                }
                break;
            } else if (!parser.is_done()) {
                auto [body_error, body_bytes] = co_await beast_http::async_read(stream, buffer, parser, as_result);
                if (body_error == beast_http::error::body_limit) {
                    body_failure = "length limit exceeded";
                    unread_body = true;
                } else if (body_error) {
                    break;
                }
            }
            stream.expires_never();

            Request request = parser.release();
            Response response = co_await app_.handle(request, body_failure);
            // After an unread body the next request cannot be found; during the drain no new one is taken.
            bool const keep_alive = request.keep_alive() && !body_failure && !response.close_after && !stopping_;
            response.message.version(request.version());
            response.message.keep_alive(keep_alive);

            boost::system::error_code write_error;
            if (response.file) {
                beast_http::response_serializer<beast_http::string_body> serializer{response.message};
                std::tie(write_error, std::ignore) =
                    co_await beast_http::async_write_header(stream, serializer, as_result);
                if (!write_error) {
                    FileBody const& body = *response.file;
                    write_error = co_await send_file(stream.socket(), body.file, body.offset, body.length,
                                                     app_.state().blocking());
                }
            } else if (request.method() == beast_http::verb::head) {
                beast_http::response_serializer<beast_http::string_body> serializer{response.message};
                std::tie(write_error, std::ignore) =
                    co_await beast_http::async_write_header(stream, serializer, as_result);
            } else {
                std::tie(write_error, std::ignore) = co_await beast_http::async_write(stream, response.message, as_result);
            }
            if (write_error || !keep_alive) break;
        }
    } catch (std::exception const&) {
        // A failure inside one request ends that connection only.
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (unread_body) {
        // Closing with the client's body still arriving would reset the connection and could
        // destroy the answer before the client reads it; take in the rest for a short while.
        stream.expires_after(linger_timeout);
        std::array<char, 16384> sink;
        for (std::size_t drained = 0; drained < linger_bytes;) {
            auto [error, n] = co_await stream.async_read_some(net::buffer(sink), as_result);
            if (error) break;
            drained += n;
        }
    }
    stream.socket().close(ignored);
    forget(connection.get());
}

}  // namespace orvessa::http
