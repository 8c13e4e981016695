// The admit step as a run builds it: only a peer whose owner is named and trusted is let in.
// Each verdict comes from a real socket: a connection of this process, one whose peer has
// gone, and a handle that is no TCP connection.
#include "http/admit.hpp"

#include "support/loopback.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <sys/socket.h>

namespace orvessa::http {
namespace {

using platform::PeerVerdict;

using Ends = std::pair<testing::RawConnection, testing::RawConnection>;

// The client's end and the accepted end of a new connection.
Ends connect(testing::LoopbackListener const& listener)
{
    testing::RawConnection client(listener.port());
    return {std::move(client), listener.accept()};
}

TEST(Admit, OnlyATrustedPeerIsLetIn)
{
    testing::LoopbackListener const loopback;
    platform::PeerCheck const peers = platform::PeerCheck::create(loopback.fd());
    ASSERT_TRUE(peers.available());
    AdmitPeer const admit = own_user_only(peers);
    ASSERT_TRUE(admit) << "the check may only be left out where the system has no way at all to tell";

    struct Case {
        char const* what;
        std::function<Ends()> make;  // what the step is asked about is `second`
        PeerVerdict verdict;
    };
    Case const cases[] = {
        {"a connection of the server's own user", [&] { return connect(loopback); }, PeerVerdict::trusted},
        {"a connection whose peer has gone",
         [&] {
             auto ends = connect(loopback);
             ends.first.close();
             char byte;
             while (ends.second.receive(&byte, 1) > 0) {
             }
             return ends;
         },
         PeerVerdict::refused},
        {"a handle that is no TCP connection",
         [] {
             int pair[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                 throw std::runtime_error("socketpair");
             return Ends(testing::RawConnection::adopt(pair[0]), testing::RawConnection::adopt(pair[1]));
         },
         PeerVerdict::unknown},
    };
    for (Case const& c : cases) {
        auto const ends = c.make();
        EXPECT_EQ(peers.check(ends.second.fd()), c.verdict) << c.what;
        bool const let_in = c.verdict == PeerVerdict::trusted;
        EXPECT_EQ(admits(c.verdict), let_in) << c.what;
        EXPECT_EQ(admit(ends.second.fd()), let_in) << c.what;
    }
}

}  // namespace
}  // namespace orvessa::http
