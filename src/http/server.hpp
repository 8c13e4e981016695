// The HTTP/1.1 server: accepts on the listeners, admits or refuses each peer, keeps the
// registry of open connections, bounds how many there are and how long each may wait or
// stall, and drains on SIGINT or SIGTERM; a second such signal during the drain ends the
// process at once. One connection's protocol is in connection.hpp.
#pragma once

#include "http/router.hpp"
#include "platform/socket.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orvessa::http {

struct Connection;

// How long a connection may wait or stall before it is closed, and how many may be open.
struct ServerLimits {
    // From accept to the first byte of the first request.
    std::chrono::steady_clock::duration first_request = std::chrono::seconds(30);
    // From the first byte of a request to its last.
    std::chrono::steady_clock::duration request = std::chrono::seconds(30);
    // Between kept-alive requests: longer than the page's 60-second heartbeat.
    std::chrono::steady_clock::duration idle = std::chrono::seconds(90);
    // A response whose writes make no progress for this long is abandoned.
    std::chrono::steady_clock::duration write_progress = std::chrono::seconds(30);
    // Open connections at most; past it the longest-idle one makes room, or, when none is
    // idle, the new one is closed.
    std::size_t connections = 512;
};

// The connections a run can hold: half of the descriptors left once the process's own needs
// (pools, catalogs, listings) are set aside, since a streaming connection holds two.
std::size_t connection_limit(std::uint64_t descriptor_limit) noexcept;

// Decides, before anything is read, whether an accepted connection may be served.
using AdmitPeer = std::function<bool(platform::NativeSocket)>;

class Server {
public:
    // `media` runs the file reads of responses. `signals` holds the shutdown signals,
    // installed before the banner so that an early Ctrl+C is never lost; when they could not
    // be installed, serving ends at once. The first starts the drain, which has no time limit;
    // another one before it ends exits the process with status 130.
    Server(boost::asio::io_context& io, std::vector<boost::asio::ip::tcp::acceptor> listeners, Router router,
           boost::asio::thread_pool& media, boost::asio::signal_set& signals, bool signals_installed,
           ServerLimits limits = {}, AdmitPeer admit = {});

    // Starts accepting and waiting for the shutdown signal; io.run() then serves until the
    // drain has closed the last connection.
    void start();

    // Stops accepting, closes idle kept-alive connections and lets every request under way
    // finish; the others close after their response. Safe from any thread, idempotent.
    void shutdown();

private:
    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& listener);
    boost::asio::awaitable<void> watch_signals();
    // Once a second, closes the connections that have waited or stalled past their limit: one
    // sweep for all, rather than a timer set and cancelled at every step of every request.
    boost::asio::awaitable<void> sweep();
    // Runs the connection's protocol, then takes it off the registry.
    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    // Registers a new connection; false when it is refused for lack of room.
    bool make_room_and_add(std::shared_ptr<Connection> const& connection);
    void forget(Connection* connection);
    // Once the drain has closed the last connection: nothing is left to wait for.
    void drained();

    boost::asio::io_context& io_;
    std::vector<boost::asio::ip::tcp::acceptor> listeners_;
    Router router_;
    boost::asio::thread_pool& media_;
    boost::asio::signal_set& signals_;
    bool signals_installed_;
    ServerLimits const limits_;
    AdmitPeer admit_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> drained_{false};
    // The signal wait and its cancelling at the end of the drain, one after the other.
    boost::asio::strand<boost::asio::io_context::executor_type> signal_strand_;
    boost::asio::steady_timer sweep_timer_;
    std::mutex mutex_;
    std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
};

}  // namespace orvessa::http
