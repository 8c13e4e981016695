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

int more_follows_flags() noexcept
{
#if defined(MSG_MORE)
    return MSG_MORE;
#else
    return 0;
#endif
}

std::error_code share_listening_address(NativeSocket listener) noexcept
{
    int const on = 1;
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace orvessa::platform
