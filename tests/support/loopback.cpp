/*
 * Opens TCP connections to the loopback address and hands each descriptor to a RawConnection,
 * which owns it, sends in full, waits with poll and reads; LoopbackListener listens on a port the
 * kernel picks and returns accepted ends as RawConnections. Download combines them: its
 * constructor connects, sends a GET, reads until the blank line that ends the head, then parses
 * status and content-length, keeping any body bytes that came with the head in pending_. read
 * hands those out first, then receives more, comparing each byte with pattern_at at its offset in
 * the body. A descriptor of -1 marks a RawConnection that holds nothing.
 */
#include "support/loopback.hpp"

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::testing {

int RawConnection::connect_to(std::uint16_t port, ConnectOptions const& options) noexcept
{
    // SOCK_CLOEXEC keeps the descriptor out of any program a forked child execs.
    int const fd = ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect so the small buffer applies from the handshake on; the result of
    // setsockopt is not checked.
    if (options.receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
    // sockaddr_storage fits either family; `size` tells bind and connect which part counts.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (options.ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    }
    // One address serves both bind and connect, since both ends are the loopback address; only the
    // port is rewritten between them.
    auto const set_port = [&](std::uint16_t value) {
        if (options.ipv6)
            reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(value);
        else
            reinterpret_cast<sockaddr_in&>(address).sin_port = htons(value);
    };
    // With from_port 0 the kernel picks an ephemeral port during connect.
    if (options.from_port != 0) {
        set_port(options.from_port);
        if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), size) != 0) {
            ::close(fd);
            return -1;
        }
    }
    set_port(port);
    int connected;
    // A connect interrupted by a signal is retried; any other failure closes the socket and gives
    // -1.
    do {
        connected = ::connect(fd, reinterpret_cast<sockaddr const*>(&address), size);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// connect_to is noexcept and reports failure as -1, so this throwing constructor and attempt share
// it.
RawConnection::RawConnection(std::uint16_t port, ConnectOptions const& options) : fd_(connect_to(port, options))
{
    if (fd_ < 0) throw std::runtime_error("no connection to port " + std::to_string(port));
}

std::optional<RawConnection> RawConnection::attempt(std::uint16_t port, ConnectOptions const& options) noexcept
{
    int const fd = connect_to(port, options);
    if (fd < 0) return std::nullopt;
    return RawConnection(fd);
}

RawConnection::~RawConnection() { close(); }

// The moved-from object holds -1, so its destructor closes nothing.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
{
    // After the swap the moved-from object holds the old descriptor and closes it when destroyed.
    std::swap(fd_, other.fd_);
    return *this;
}

bool RawConnection::send(std::string_view bytes) const noexcept
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of SIGPIPE;
        // partial sends loop on the rest, and a return of 0 or a non-EINTR error gives false.
        ssize_t const n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::readable(std::chrono::milliseconds wait) const noexcept
{
    pollfd p{fd_, POLLIN, 0};
    // poll gives 0 on timeout and -1 on error, both false; POLLIN is also reported at end of
    // stream, so a closed peer counts as readable.
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

bool RawConnection::closed() const noexcept
{
    // Zero timeout, so this never blocks; POLLRDHUP reports that the peer has shut down its
    // writing side.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) return true;
    char byte;
    // Readable with no hangup flag: a peeked byte means data waits, 0 means an orderly end,
    // negative an error.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

long RawConnection::receive(char* into, std::size_t size, std::chrono::milliseconds wait) const noexcept
{
    // A closed object and a timeout both give -1, the same as a failed recv.
    if (fd_ < 0 || !readable(wait)) return -1;
    ssize_t n;
    do {
        n = ::recv(fd_, into, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

std::string RawConnection::receive_until_closed(std::chrono::milliseconds limit) const
{
    using Clock = std::chrono::steady_clock;
    auto const deadline = Clock::now() + limit;
    std::string text;
    char buffer[4096];
    for (;;) {
        // Each wait shrinks to what is left: with a 20 s limit and 15 s spent, the next receive
        // waits at most 5 s.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        long const n = receive(buffer, sizeof buffer, left);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void RawConnection::shutdown() const noexcept
{
    // Unlike close, the descriptor number stays valid for another thread; the destructor closes it
    // later.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void RawConnection::close(bool reset) noexcept
{
    if (fd_ < 0) return;
    if (reset) {
        // Linger on with zero time makes close discard unsent data and send a reset instead of a
        // FIN.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd_);
    fd_ = -1;
}

// The zeroed address has port 0, so bind takes a port the kernel chooses and getsockname reads it
// back.
LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // A constructor that throws runs no destructor, so the socket is closed here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("no listener on the loopback");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

RawConnection LoopbackListener::accept() const
{
    int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw std::runtime_error("accept failed");
    return RawConnection::adopt(fd);
}

std::string get_request(std::uint16_t port, std::string_view target, std::string_view headers)
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(headers) + "\r\n";
}

// Only the low byte is kept: offset 1 gives 31, offset 251 gives 7782, whose low byte is 102.
char pattern_at(std::uint64_t offset) noexcept { return static_cast<char>((offset * 31 + offset / 251) & 0xff); }

std::string pattern_bytes(std::uint64_t size, std::uint64_t start)
{
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = pattern_at(start + i);
    return bytes;
}

namespace {
constexpr std::chrono::seconds silence_limit{30};
}

Download::Download(std::uint16_t port, std::string const& target, std::string const& extra_headers, int receive_buffer,
                   std::uint64_t pattern_start)
    : connection_(port, {.receive_buffer = receive_buffer}), pattern_start_(pattern_start)
{
    if (!connection_.send(get_request(port, target, extra_headers))) throw std::runtime_error("send failed");
    char buffer[4096];
    while (head_.find("\r\n\r\n") == std::string::npos) {
        long const n = connection_.receive(buffer, sizeof buffer, silence_limit);
        if (n <= 0) throw std::runtime_error("no response header");
        head_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t const end = head_.find("\r\n\r\n") + 4;
    // A receive may run past the head, so what follows the blank line is the body's first bytes.
    pending_ = head_.substr(end);
    head_.resize(end);
    // In "HTTP/1.1 200 OK" the characters at 9 to 11 are "200"; the head must begin with the
    // status line.
    status_ = static_cast<unsigned>(std::stoi(head_.substr(9, 3)));
    // Either spelling is accepted and a later match overwrites an earlier one; with neither,
    // length_ stays 0 and read returns 0 at once.
    for (std::string name : {"content-length: ", "Content-Length: "}) {
        if (auto const at = head_.find(name); at != std::string::npos)
            length_ = std::stoull(head_.substr(at + name.size()));
    }
}

std::size_t Download::read(std::size_t limit)
{
    if (ended_ || connection_.fd() < 0 || received_ >= length_) return 0;
    std::string chunk;
    if (!pending_.empty()) {
        // Pending bytes are handed out whole, even beyond `limit`.
        chunk = std::move(pending_);
        pending_.clear();
    } else {
        // Never asks past the promised length: with length 100000, 90000 received and limit 65536,
        // it asks for 10000.
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, length_ - received_)));
        long const n = connection_.receive(chunk.data(), chunk.size(), silence_limit);
        // Both a close (0) and 30 s of silence or an error (-1) end the download.
        if (n <= 0) {
            ended_ = true;
            return 0;
        }
        chunk.resize(static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        // Offsets are absolute in the body, so a lost or doubled byte shifts every later
        // comparison; once false, intact_ stays false.
        if (chunk[i] != pattern_at(pattern_start_ + received_ + i)) intact_ = false;
    }
    received_ += chunk.size();
    return chunk.size();
}

void Download::read_to_end(std::chrono::milliseconds pause)
{
    while (read() > 0) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    // Past the whole body, a server that cut the stream is seen by the end of the stream.
    if (received_ < length_ && !ended_) ended_ = true;
}

}  // namespace orvessa::testing
