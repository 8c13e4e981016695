#include "http/listener.hpp"

#include "platform/socket.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include <optional>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// Port 0 gets a port free on 127.0.0.1; this many tries find one free on ::1 as well.
constexpr int port_tries = 16;

boost::system::result<tcp::acceptor> listen_on(net::io_context& io, tcp::endpoint const& endpoint)
{
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // A restart binds beside the previous run's lingering connections, never beside a listener.
    if (!error) {
        if (auto const shared = platform::share_listening_address(acceptor.native_handle())) error = shared;
    }
    if (!error && endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) return error;
    return acceptor;
}

// What a system without the IPv6 loopback answers a bind to ::1.
bool no_ipv6_loopback(boost::system::error_code const& error)
{
    return error == net::error::address_family_not_supported || error == boost::system::errc::address_not_available;
}

}  // namespace

boost::system::result<LoopbackListeners> bind_loopback(net::io_context& io, std::uint16_t port)
{
    for (int attempt = 0;; ++attempt) {
        auto v4 = listen_on(io, {net::ip::address_v4::loopback(), port});
        if (!v4) return v4.error();
        boost::system::error_code error;
        std::uint16_t const bound = v4->local_endpoint(error).port();
        if (error) return error;

        LoopbackListeners listeners;
        listeners.acceptors.push_back(std::move(*v4));
        auto v6 = listen_on(io, {net::ip::address_v6::loopback(), bound});
        if (v6) {
            listeners.acceptors.push_back(std::move(*v6));
        } else if (v6.error() == net::error::address_in_use && port == 0 && attempt + 1 < port_tries) {
            continue;  // someone holds ::1 at the port the system picked: pick another
        } else if (!no_ipv6_loopback(v6.error())) {
            listeners.ipv6_refused = v6.error();
        }
        return listeners;
    }
}

}  // namespace orvessa::http
