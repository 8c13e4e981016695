// The listening socket on the loopback address.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include <cstdint>

namespace orvessa::http {

// Binds and listens on 127.0.0.1 at `port` (0: a free port the system picks). A port that
// another listener holds is refused on every system.
boost::system::result<boost::asio::ip::tcp::acceptor> bind_loopback(boost::asio::io_context& io, std::uint16_t port);

}  // namespace orvessa::http
