// One connection's protocol: wait for a request, read it, have the router answer it, write
// the response, and close, taking in a refused body first. The server that accepts and
// bounds connections (server.hpp) sees a connection only through its phase.
#pragma once

#include "http/progress.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <cstdint>

namespace orvessa::http {

// What a connection is doing, for its limits and for the drain.
enum class Phase : std::uint8_t {
    first_request,  // accepted, nothing received yet
    idle,           // between kept-alive requests
    reading,        // a request has begun to arrive
    handling,       // the router is at work, however long it takes
    writing,        // the response is going out
};

struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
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

// Serves the connection's requests one after the other until it is to close, then closes it.
// `media` runs the file reads of responses; once `stopping` is set, a request under way may
// finish but no new one is taken.
boost::asio::awaitable<void> serve_connection(Connection& connection, Router& router, boost::asio::thread_pool& media,
                                              std::atomic<bool> const& stopping);

}  // namespace orvessa::http
