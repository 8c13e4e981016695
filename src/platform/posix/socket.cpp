#include "platform/socket.hpp"

#include <cerrno>

#include <sys/socket.h>

namespace orvessa::platform {

bool peer_has_closed(NativeSocket socket) noexcept
{
    char byte;
    for (;;) {
        ssize_t const n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return true;  // the peer's end of stream
        if (n > 0) return false;  // more to read: a request is on its way
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

}  // namespace orvessa::platform
