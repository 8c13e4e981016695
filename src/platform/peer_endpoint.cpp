/*
 * Turns an IPv4 or IPv6 socket address into the PeerEndpoint form matched against connection
 * tables; IPv6 bytes go through make_peer_endpoint, so an IPv4-mapped address becomes plain IPv4.
 */
#include "platform/peer_endpoint.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace orvessa::platform {

bool endpoint_of(sockaddr_storage const& address, PeerEndpoint& out, std::uint32_t* scope) noexcept
{
    if (address.ss_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, &address, sizeof in);
        // sin_addr stays in network order, as make_peer_endpoint expects; only the port becomes
        // host order.
        out = make_peer_endpoint(false, reinterpret_cast<unsigned char const*>(&in.sin_addr), ntohs(in.sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &address, sizeof in6);
        out = make_peer_endpoint(true, in6.sin6_addr.s6_addr, ntohs(in6.sin6_port));
        if (scope != nullptr) *scope = in6.sin6_scope_id;
        return true;
    }
    return false;
}

}  // namespace orvessa::platform
