// What the transport asks of the system about its sockets: questions that can be asked from
// any thread without taking part in a socket's I/O, a listener's address sharing, and
// sending a file's bytes without passing them through the program.
#pragma once

#include "platform/errors.hpp"
#include "platform/handle.hpp"

#include <cstddef>
#include <cstdint>
#include <system_error>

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

// The flags of a send whose bytes are followed at once by more: where the system can, it holds
// them back to leave in one packet with what follows. 0 elsewhere.
int more_follows_flags() noexcept;

// Sets, before its bind, how a listening socket shares its address. On POSIX a restart may
// bind while the previous run's connections linger in TIME_WAIT, while a live listener on the
// port still makes the bind fail. Windows lets a restart bind beside old connections anyway,
// and there sharing would let the bind take a port another listener holds: the address is
// taken for exclusive use instead.
std::error_code share_listening_address(NativeSocket listener) noexcept;

// Sends up to `count` bytes of `file` from `offset` on the non-blocking `socket`, straight from
// the system's cache. The count sent, 0 when the file ends at `offset`;
// resource_unavailable_try_again when the socket's buffer is full; operation_not_supported
// where the system has no such call (the caller then reads and writes).
IoResult<std::size_t> send_file_part(NativeSocket socket, NativeHandle file, std::uint64_t offset,
                                     std::size_t count) noexcept;

}  // namespace orvessa::platform
