// One end of a TCP connection as the systems' connection tables are matched, shared by the
// Linux and Windows peer checks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

struct sockaddr_storage;

namespace orvessa::platform {

// An IPv4-mapped IPv6 address counts as the IPv4 address it holds: a dual-stack socket shows
// its IPv4 peer that way, while the peer's own socket may be a plain IPv4 one.
struct PeerEndpoint {
    bool ipv6 = false;
    std::array<unsigned char, 16> address{};  // IPv4: the first 4 bytes
    std::uint16_t port = 0;                   // host order

    bool operator==(PeerEndpoint const&) const = default;
};

// `bytes`: 4 bytes (IPv4) or 16 (IPv6) in network order.
inline PeerEndpoint make_peer_endpoint(bool ipv6, unsigned char const* bytes, std::uint16_t port) noexcept
{
    static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    PeerEndpoint end;
    end.port = port;
    if (ipv6 && std::memcmp(bytes, mapped_prefix, sizeof mapped_prefix) == 0) {
        std::memcpy(end.address.data(), bytes + 12, 4);
    } else if (ipv6) {
        end.ipv6 = true;
        std::memcpy(end.address.data(), bytes, 16);
    } else {
        std::memcpy(end.address.data(), bytes, 4);
    }
    return end;
}

// The endpoint of a socket address; false for an address of neither IP family. `scope`, when
// given, receives an IPv6 address's interface.
bool endpoint_of(sockaddr_storage const& address, PeerEndpoint& out, std::uint32_t* scope = nullptr) noexcept;

// The accepted socket's two ends; the peer's own socket has them the other way round.
struct PeerConnection {
    PeerEndpoint ours;
    PeerEndpoint peer;
    std::uint32_t scope = 0;  // the IPv6 interface of a link-local connection
};

}  // namespace orvessa::platform
