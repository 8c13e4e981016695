// The HTTP/1.1 server: accepts on the listener, runs one coroutine per connection, and
// drains on SIGINT or SIGTERM.
#pragma once

#include "http/router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvessa::http {

class Server {
public:
    // `blocking` runs the file reads of responses. `signals` holds the shutdown signals,
    // installed before the banner so that an early Ctrl+C is never lost; when they could not
    // be installed, serving ends at once.
    Server(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, Router router,
           boost::asio::thread_pool& blocking, boost::asio::signal_set& signals, bool signals_installed);

    // Starts accepting and waiting for the shutdown signal; io.run() then serves until the
    // drain has closed the last connection.
    void start();

    // Stops accepting, closes idle kept-alive connections and lets every request under way
    // finish; the others close after their response. Safe from any thread, idempotent.
    void shutdown();

private:
    struct Connection;

    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> watch_signals();
    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    // Waits while the connection is idle; false when it is to close instead.
    boost::asio::awaitable<bool> await_next_request(Connection& connection);
    void forget(Connection* connection);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Router router_;
    boost::asio::thread_pool& blocking_;
    boost::asio::signal_set& signals_;
    bool signals_installed_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
};

}  // namespace orvessa::http
