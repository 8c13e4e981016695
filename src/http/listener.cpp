#include "http/listener.hpp"

#include <boost/asio/socket_base.hpp>

namespace orvessa::http {

namespace net = boost::asio;
using net::ip::tcp;

boost::system::result<tcp::acceptor> bind_loopback(net::io_context& io, std::uint16_t port)
{
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    tcp::endpoint const endpoint(net::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
#if defined(_WIN32)
    // Windows lets a restart bind beside old connections anyway; there SO_REUSEADDR would let
    // the bind take a port that another listener holds. Exclusive use makes that bind fail.
    using exclusive_address_use = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor.set_option(exclusive_address_use(true), error);
#else
    // Lets a restart bind while the previous run's connections linger in TIME_WAIT; a live
    // listener on the port still makes the bind fail.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) return error;
    return acceptor;
}

}  // namespace orvessa::http
