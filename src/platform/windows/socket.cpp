#include "platform/socket.hpp"

#include <winsock2.h>

namespace orvessa::platform {

bool peer_has_closed(NativeSocket socket) noexcept
{
    // Asio's sockets are overlapped and may be in blocking mode: look before peeking.
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = POLLRDNORM;
    int const ready = ::WSAPoll(&entry, 1, 0);
    if (ready < 0) return false;
    if (ready == 0) return false;  // nothing to read and no end: still there
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    char byte;
    int const n = ::recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK);
    if (n == 0) return true;
    if (n > 0) return false;
    int const error = ::WSAGetLastError();
    return error != WSAEWOULDBLOCK && error != WSAEINTR;
}

}  // namespace orvessa::platform
