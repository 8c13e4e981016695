/*
 * Turns a peer check into the server's admit step: a connection passes only when its peer's
 * verdict is trusted.
 */
#include "http/admit.hpp"

#include <utility>

namespace orvessa::http {

bool admits(platform::PeerVerdict verdict) noexcept { return verdict == platform::PeerVerdict::trusted; }

AdmitPeer own_user_only(platform::PeerCheck peers)
{
    if (!peers.available()) return {};
    return [peers = std::move(peers)](platform::NativeSocket socket) { return admits(peers.check(socket)); };
}

}  // namespace orvessa::http
