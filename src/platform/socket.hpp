// Questions about a connected socket that can be asked from any thread, without taking part
// in its I/O.
#pragma once

#include <cstdint>

namespace orvessa::platform {

// A connection as the system hands it out: a descriptor, or a SOCKET.
#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// True when the peer has closed the connection or reset it: nothing it sends is left to read
// and nothing written to it will arrive. Never blocks and consumes nothing.
bool peer_has_closed(NativeSocket socket) noexcept;

}  // namespace orvessa::platform
