#include "http/server.hpp"

#include "http/connection.hpp"
#include "http/progress.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using std::chrono::steady_clock;

constexpr auto as_result = net::as_tuple(net::use_awaitable);
// Accepting again at once after running out of descriptors would spin a core.
constexpr std::chrono::milliseconds accept_backoff{100};
// How often the limits are checked; each is kept to within this.
constexpr std::chrono::seconds sweep_interval{1};
// The status of a run ended by a second signal, as a shell reports one ended by Ctrl+C.
constexpr int interrupted_status = 130;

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
            steady_clock::duration limit = steady_clock::duration::max();
            if (phase == Phase::first_request) limit = limits_.first_request;
            if (phase == Phase::idle) limit = limits_.idle;
            if (phase == Phase::reading) limit = limits_.request;
            if (phase == Phase::writing) limit = limits_.write_progress;
            if (limit == steady_clock::duration::max() || steady_clock::duration(now - connection.since) < limit)
                continue;
            net::post(entry.second->socket.get_executor(), [connection = entry.second, phase, limit] {
                // Confirmed on the strand: the connection may have moved on meanwhile.
                if (connection->phase != phase || elapsed_since(connection->since) < limit) return;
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

net::awaitable<void> Server::serve(std::shared_ptr<Connection> connection)
{
    co_await serve_connection(*connection, router_, media_, stopping_);
    forget(connection.get());
}

}  // namespace orvessa::http
