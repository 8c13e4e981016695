// The admit step as a run builds it: only a peer whose owner is named and trusted is let in.
// Each verdict comes from a real socket: a connection of this process, one whose peer has
// gone, and a handle that is no TCP connection.
#include "http/admit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::http {
namespace {

using platform::PeerVerdict;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct Loopback {
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};

    Loopback()
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 16) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback listener");
    }

    // The client's end and the accepted end of a new connection.
    std::pair<Fd, Fd> connect() const
    {
        Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(client.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return {std::move(client), std::move(accepted)};
    }
};

TEST(Admit, OnlyATrustedPeerIsLetIn)
{
    Loopback const loopback;
    platform::PeerCheck const peers = platform::PeerCheck::create(loopback.listener.get());
    ASSERT_TRUE(peers.available());
    AdmitPeer const admit = own_user_only(peers);
    ASSERT_TRUE(admit) << "the check may only be left out where the system has no way at all to tell";

    struct Case {
        char const* what;
        std::function<std::pair<Fd, Fd>()> make;  // what the step is asked about is `second`
        PeerVerdict verdict;
    };
    Case const cases[] = {
        {"a connection of the server's own user", [&] { return loopback.connect(); }, PeerVerdict::trusted},
        {"a connection whose peer has gone",
         [&] {
             auto ends = loopback.connect();
             ends.first = Fd();
             char byte;
             while (::recv(ends.second.get(), &byte, 1, 0) > 0) {
             }
             return ends;
         },
         PeerVerdict::refused},
        {"a handle that is no TCP connection",
         [] {
             int pair[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                 throw std::runtime_error("socketpair");
             return std::pair<Fd, Fd>(Fd(pair[0]), Fd(pair[1]));
         },
         PeerVerdict::unknown},
    };
    for (Case const& c : cases) {
        auto const ends = c.make();
        EXPECT_EQ(peers.check(ends.second.get()), c.verdict) << c.what;
        bool const let_in = c.verdict == PeerVerdict::trusted;
        EXPECT_EQ(admits(c.verdict), let_in) << c.what;
        EXPECT_EQ(admit(ends.second.get()), let_in) << c.what;
    }
}

}  // namespace
}  // namespace orvessa::http
