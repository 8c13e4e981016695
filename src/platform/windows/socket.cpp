#include "platform/socket.hpp"

#include "platform/windows/system_error.hpp"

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

int more_follows_flags() noexcept { return 0; }

std::error_code share_listening_address(NativeSocket listener) noexcept
{
    BOOL const on = TRUE;
    if (::setsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char const*>(&on),
                     sizeof on) != 0)
        return windows::windows_error(static_cast<unsigned long>(::WSAGetLastError()));
    return {};
}

// Windows streams a file through reads: its TransmitFile wants the socket for itself.
IoResult<std::size_t> send_file_part(NativeSocket, NativeHandle, std::uint64_t, std::size_t) noexcept
{
    return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace orvessa::platform
