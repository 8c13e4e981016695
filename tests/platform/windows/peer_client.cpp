// A second process for the Windows peer check's tests: connects to the loopback address and
// port it is given, then stays until the server closes, closes at once, or resets.
//   windows_peer_client 127.0.0.1|::1 PORT stay|close|reset
#include <cstdlib>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* address = nullptr;
    if (::getaddrinfo(argv[1], argv[2], &hints, &address) != 0) return 4;
    SOCKET const connection = ::socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET ||
        ::connect(connection, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0)
        return 5;
    ::freeaddrinfo(address);
    if (std::strcmp(argv[3], "reset") == 0) {
        linger const abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<char const*>(&abort), sizeof abort);
    } else if (std::strcmp(argv[3], "stay") == 0) {
        char received;
        while (::recv(connection, &received, 1, 0) > 0) {
        }
    }
    ::closesocket(connection);
    ::WSACleanup();
    return 0;
}
