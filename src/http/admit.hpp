// Who is served: the decision on an accepted connection, made before anything of it is read.
#pragma once

#include "http/server.hpp"
#include "platform/peer.hpp"

namespace orvessa::http {

// Only a peer known to be the server's own user or the superuser is served; one that belongs
// to another user and one whose owner could not be named are closed alike.
bool admits(platform::PeerVerdict verdict) noexcept;

// The admit step of a run: every accepted connection's peer is looked up with `peers`. Empty,
// letting everyone in, only on a system that has no way at all to tell peers apart.
AdmitPeer own_user_only(platform::PeerCheck peers);

}  // namespace orvessa::http
