#include "http/server.hpp"

#include "http/file_sender.hpp"
#include "platform/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto as_result = net::as_tuple(net::use_awaitable);
constexpr std::uint64_t max_body_bytes = 2'097'152;
// After refusing a body that is too long, what is still arriving is read and dropped for at
// most this long and this much before the connection closes.
constexpr std::chrono::seconds linger_timeout{2};
constexpr std::size_t linger_bytes = 16 * 1024 * 1024;
// Accepting again at once after running out of descriptors would spin a core.
constexpr std::chrono::milliseconds accept_backoff{100};
// The first bytes of a request are read in one go of at most this much.
constexpr std::size_t first_read_bytes = 8192;
// How often the limits are checked; each is kept to within this.
constexpr std::chrono::seconds sweep_interval{1};
// The status of a run ended by a second signal, as a shell reports one ended by Ctrl+C.
constexpr int interrupted_status = 130;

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
#if defined(MSG_MORE)
    // A file's first bytes follow at once: the header waits to leave with them.
    int const flags = response.file ? MSG_MORE : 0;
#else
    int const flags = 0;
#endif
    auto const written = [&] { return header_only ? serializer.is_header_done() : serializer.is_done(); };
    while (!written()) {
        boost::system::error_code error;
        std::size_t sent = 0;
        serializer.next(error, [&](boost::system::error_code& send_error, auto const& buffers) {
            sent = socket.send(buffers, flags, send_error);
        });
        if (sent > 0) {
            serializer.consume(sent);
            progress = now_ticks();
        }
        if (error == net::error::would_block || error == net::error::try_again) {
            std::tie(error) = co_await socket.async_wait(net::socket_base::wait_write, as_result);
        }
        if (error) co_return error;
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

std::size_t connection_limit(std::uint64_t descriptor_limit) noexcept
{
    // Pools, catalogs, listeners and scans: a scan holds a few dozen folders at most.
    constexpr std::uint64_t reserved = 256;
    constexpr std::uint64_t most = 16'384;
    constexpr std::uint64_t fewest = 16;
    if (descriptor_limit == 0) return most;
    std::uint64_t const spare = descriptor_limit > reserved ? (descriptor_limit - reserved) / 2 : 0;
    return static_cast<std::size_t>(std::clamp(spare, fewest, most));
}

// What a connection is doing, for its limits and for the drain.
enum class Phase : std::uint8_t {
    first_request,  // accepted, nothing received yet
    idle,           // between kept-alive requests
    reading,        // a request has begun to arrive
    handling,       // the router is at work, however long it takes
    writing,        // the response is going out
};

struct Server::Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    // Written on the connection's strand (and `since` by the pool while a file streams); read
    // by the sweep, the acceptor making room and the drain, which confirm on the strand.
    std::atomic<Phase> phase{Phase::first_request};
    Progress since{now_ticks()};       // when the phase began, or the last write progress
    std::atomic<bool> evicted{false};  // asked to make room; closes unless a request is arriving
    bool expired = false;              // closed by the sweep; on the strand only

    void enter(Phase next)
    {
        since = now_ticks();
        phase = next;
    }
    bool waiting() const noexcept { return phase == Phase::first_request || phase == Phase::idle; }
};

Server::Server(net::io_context& io, std::vector<tcp::acceptor> listeners, Router router, net::thread_pool& media,
               net::signal_set& signals, bool signals_installed, ServerLimits limits, AdmitPeer admit)
    : io_(io),
      listeners_(std::move(listeners)),
      router_(std::move(router)),
      media_(media),
      signals_(signals),
      signals_installed_(signals_installed),
      limits_(limits),
      admit_(std::move(admit)),
      signal_strand_(net::make_strand(io)),
      sweep_timer_(io)
{
}

void Server::start()
{
    for (auto& listener : listeners_) net::co_spawn(listener.get_executor(), accept_loop(listener), net::detached);
    net::co_spawn(signal_strand_, watch_signals(), net::detached);
    net::co_spawn(sweep_timer_.get_executor(), sweep(), net::detached);
}

void Server::shutdown()
{
    if (stopping_.exchange(true)) return;
    for (auto& listener : listeners_) {
        net::post(listener.get_executor(), [&listener] {
            boost::system::error_code ignored;
            listener.close(ignored);
        });
    }
    std::lock_guard lock(mutex_);
    for (auto const& entry : connections_) {
        net::post(entry.second->socket.get_executor(), [connection = entry.second] {
            // Bytes already waiting on the socket are a request under way; it may finish.
            boost::system::error_code error;
            if (connection->waiting() && connection->socket.available(error) == 0) connection->socket.cancel(error);
        });
    }
    if (connections_.empty()) drained();
}

void Server::drained()
{
    // The sweep need not wait for its next turn to end, nor the signals for another one.
    net::post(sweep_timer_.get_executor(), [this] { sweep_timer_.cancel(); });
    drained_ = true;
    net::post(signal_strand_, [this] {
        boost::system::error_code ignored;
        signals_.cancel(ignored);
    });
}

net::awaitable<void> Server::watch_signals()
{
    // A handler that could not be installed counts as the signal.
    if (!signals_installed_) {
        shutdown();
        co_return;
    }
    co_await signals_.async_wait(as_result);
    shutdown();
    // The drain waits for every transfer, however long; whoever asks again does not want to.
    if (drained_) co_return;
    auto [error, signal] = co_await signals_.async_wait(as_result);
    if (!error) std::_Exit(interrupted_status);
}

net::awaitable<void> Server::sweep()
{
    for (;;) {
        sweep_timer_.expires_after(sweep_interval);
        co_await sweep_timer_.async_wait(as_result);
        std::lock_guard lock(mutex_);
        if (stopping_ && connections_.empty()) co_return;
        std::int64_t const now = now_ticks();
        for (auto const& entry : connections_) {
            Connection const& connection = *entry.second;
            Phase const phase = connection.phase;
            Clock::duration limit = Clock::duration::max();
            if (phase == Phase::first_request) limit = limits_.first_request;
            if (phase == Phase::idle) limit = limits_.idle;
            if (phase == Phase::reading) limit = limits_.request;
            if (phase == Phase::writing) limit = limits_.write_progress;
            if (limit == Clock::duration::max() || Clock::duration(now - connection.since) < limit) continue;
            net::post(entry.second->socket.get_executor(), [connection = entry.second, phase, limit] {
                // Confirmed on the strand: the connection may have moved on meanwhile.
                if (connection->phase != phase || Clock::duration(now_ticks() - connection->since) < limit) return;
                connection->expired = true;
                boost::system::error_code ignored;
                connection->socket.cancel(ignored);
            });
        }
    }
}

net::awaitable<void> Server::accept_loop(tcp::acceptor& listener)
{
    net::steady_timer backoff(listener.get_executor());
    while (!stopping_) {
        auto [error, socket] = co_await listener.async_accept(net::make_strand(io_), as_result);
        if (stopping_) break;
        if (error) {
            if (error == net::error::operation_aborted || error == net::error::bad_descriptor) break;
            backoff.expires_after(accept_backoff);
            co_await backoff.async_wait(as_result);
            continue;
        }
        // A peer that may not be served is closed before a byte of it is read.
        if (admit_ && !admit_(static_cast<platform::NativeSocket>(socket.native_handle()))) continue;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Writes are tried at once and only a full socket is waited for.
        socket.non_blocking(true, ignored);
        auto connection = std::make_shared<Connection>(std::move(socket));
        if (!make_room_and_add(connection)) continue;
        auto executor = connection->socket.get_executor();
        net::co_spawn(executor, serve(std::move(connection)), net::detached);
    }
}

bool Server::make_room_and_add(std::shared_ptr<Connection> const& connection)
{
    std::lock_guard lock(mutex_);
    if (connections_.size() >= limits_.connections) {
        // The connection idle the longest gives way. A request of its may be arriving, which
        // its own strand sees before it closes; the count may then pass the limit by a few.
        std::shared_ptr<Connection> oldest;
        std::int64_t since = std::numeric_limits<std::int64_t>::max();
        for (auto const& entry : connections_) {
            Connection const& candidate = *entry.second;
            if (candidate.waiting() && !candidate.evicted && candidate.since < since) {
                oldest = entry.second;
                since = candidate.since;
            }
        }
        if (!oldest) return false;
        oldest->evicted = true;
        net::post(oldest->socket.get_executor(), [oldest] {
            boost::system::error_code error;
            if (oldest->waiting() && oldest->socket.available(error) == 0) {
                oldest->socket.cancel(error);
            } else {
                oldest->evicted = false;
            }
        });
    }
    connections_.emplace(connection.get(), connection);
    return true;
}

void Server::forget(Connection* connection)
{
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
    if (stopping_ && connections_.empty()) drained();
}

net::awaitable<bool> Server::await_next_request(Connection& connection, bool first)
{
    // Bytes already buffered are the next request.
    if (connection.buffer.size() != 0) {
        connection.enter(Phase::reading);
        co_return true;
    }
    connection.enter(first ? Phase::first_request : Phase::idle);
    // During the drain a connection takes no new request, unless its first bytes are in.
    boost::system::error_code error;
    if (stopping_ && connection.socket.available(error) == 0) co_return false;
    auto [read_error, n] =
        co_await connection.socket.async_read_some(connection.buffer.prepare(first_read_bytes), as_result);
    connection.buffer.commit(n);
    // The request's own limit runs from its first bytes.
    connection.enter(Phase::reading);
    co_return !read_error && n > 0;
}

net::awaitable<void> Server::serve(std::shared_ptr<Connection> connection)
{
    tcp::socket& socket = connection->socket;
    // Work for a client that has gone away may stop early.
    auto const native = socket.native_handle();
    ClientGone const gone = [native] { return platform::peer_has_closed(static_cast<platform::NativeSocket>(native)); };
    bool unread_body = false;
    try {
        for (bool first = true; co_await await_next_request(*connection, first); first = false) {
            Incoming incoming = co_await read_request(socket, connection->buffer);
            if (!incoming.request) break;
            Request const& request = *incoming.request;
            unread_body = incoming.body_failure.has_value();
            connection->enter(Phase::handling);
            Response response = co_await router_.handle(request, incoming.body_failure, gone);
            // After an unread body the next request cannot be found; during the drain no new one is taken.
            bool const keep_alive = request.keep_alive() && !unread_body && !response.close_after && !stopping_;
            response.message.version(request.version());
            response.message.keep_alive(keep_alive);
            connection->enter(Phase::writing);
            auto const write_error = co_await write_response(socket, request, response, media_, connection->since);
            if (write_error || !keep_alive) break;
        }
    } catch (std::exception const&) {
        // A failure inside one request ends that connection only.
    }
    boost::system::error_code ignored;
    if (connection->expired && connection->phase == Phase::writing) {
        // A client that takes nothing is reset, so that what waits for it in the system's
        // buffers is dropped at once rather than offered to it for minutes.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        forget(connection.get());
        co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (unread_body) co_await drain_refused_body(socket);
    socket.close(ignored);
    forget(connection.get());
}

}  // namespace orvessa::http
