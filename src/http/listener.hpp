// The listening sockets on the loopback addresses.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <vector>

namespace orvessa::http {

struct LoopbackListeners {
    std::vector<boost::asio::ip::tcp::acceptor> acceptors;  // the IPv4 listener first
    // Why ::1 is not held at the port although the system has the IPv6 loopback (another
    // program holds it, say); empty when it is held or there is no IPv6 loopback.
    boost::system::error_code ipv6_refused;
};

// Binds and listens on 127.0.0.1 at `port` (0: a free port the system picks), then on ::1 at
// the same port when the system has the IPv6 loopback, so that no other program can take
// that address for a browser that resolves "localhost" to it. A port that another listener
// holds on 127.0.0.1 is an error; one it holds on ::1 is not (the server still serves on
// 127.0.0.1, and says why in `ipv6_refused`), except with port 0, where another free port is
// tried.
boost::system::result<LoopbackListeners> bind_loopback(boost::asio::io_context& io, std::uint16_t port);

}  // namespace orvessa::http
