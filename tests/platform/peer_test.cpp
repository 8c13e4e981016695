// The peer check on real loopback connections between real users. The accepting side and the
// connecting side are forked processes that take each case's user ids (no accounts needed),
// so what is tested is the kernel's own record of who owns each socket. Cases with other
// users need root; they skip without it.
#include "platform/peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

// Ids that no account needs to hold: the kernel takes any number.
constexpr uid_t server_user = 23456;
constexpr uid_t stranger = 34567;

char const* name_of(PeerVerdict verdict)
{
    switch (verdict) {
    case PeerVerdict::trusted:
        return "trusted";
    case PeerVerdict::refused:
        return "refused";
    case PeerVerdict::unknown:
        return "unknown";
    }
    return "?";
}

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

// How client and server meet. The dual-stack listener is an IPv6 socket bound to the mapped
// form of 127.0.0.1: it sees its peers as ::ffff:127.0.0.1, while the peer's own socket is
// an IPv4 one (listed in /proc/net/tcp) or an IPv6 one (listed in tcp6 with the mapped form).
enum class Route { ipv4, ipv6, ipv4_to_dual_stack, mapped_to_dual_stack };

char const* name_of(Route route)
{
    switch (route) {
    case Route::ipv4:
        return "IPv4";
    case Route::ipv6:
        return "IPv6";
    case Route::ipv4_to_dual_stack:
        return "IPv4ToDualStack";
    case Route::mapped_to_dual_stack:
        return "MappedToDualStack";
    }
    return "?";
}

sockaddr_storage loopback_address(bool ipv6, bool mapped, std::uint16_t port)
{
    sockaddr_storage storage{};
    if (!ipv6) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&storage, &in, sizeof in);
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        ::inet_pton(AF_INET6, mapped ? "::ffff:127.0.0.1" : "::1", &in6.sin6_addr);
        std::memcpy(&storage, &in6, sizeof in6);
    }
    return storage;
}

socklen_t size_of(sockaddr_storage const& address)
{
    return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

Fd tcp_socket(bool ipv6, bool dual_stack)
{
    Fd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (ipv6) {
        int const only = dual_stack ? 0 : 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    return fd;
}

struct Listener {
    Fd socket;
    std::uint16_t port = 0;
};

Listener listen_on(Route route)
{
    bool const ipv6 = route != Route::ipv4;
    bool const dual = route == Route::ipv4_to_dual_stack || route == Route::mapped_to_dual_stack;
    Listener listener{tcp_socket(ipv6, dual)};
    sockaddr_storage address = loopback_address(ipv6, dual, 0);
    socklen_t size = size_of(address);
    if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.socket.get(), 1024) != 0 ||
        ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    listener.port = ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return listener;
}

Fd connect_to(Route route, std::uint16_t port)
{
    bool const ipv6 = route == Route::ipv6 || route == Route::mapped_to_dual_stack;
    Fd fd = tcp_socket(ipv6, route == Route::mapped_to_dual_stack);
    sockaddr_storage const address = loopback_address(ipv6, route == Route::mapped_to_dual_stack, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), size_of(address)) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    return fd;
}

Fd accept_one(Listener const& listener)
{
    Fd fd(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
    return fd;
}

bool route_exists(Route route)
{
    if (route == Route::ipv4) return true;
    try {
        listen_on(route);
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

// Blocks until the other end has closed or reset the connection.
void wait_for_close(int fd)
{
    char byte;
    for (;;) {
        ssize_t const n = ::recv(fd, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

void write_line(int fd, std::string const& line)
{
    std::string const text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
}

// A forked child that runs `work` as `uid` (and the group of the same number, without root's
// groups) and reports through a pipe, one line per report.
class Child {
public:
    Child(uid_t uid, std::function<void(int report)> const& work)
    {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(channel[0]);
            if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(2);
            try {
                work(channel[1]);
            } catch (std::exception const& error) {
                write_line(channel[1], std::string("error: ") + error.what());
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        reports_ = Fd(channel[0]);
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The next report; empty once the child is gone, or after a minute without one (a
    // peer that failed leaves the other side waiting).
    std::string next_line()
    {
        std::string line;
        pollfd ready{reports_.get(), POLLIN, 0};
        char c;
        while (::poll(&ready, 1, 60'000) == 1 && ::read(reports_.get(), &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    int wait()
    {
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return status;
    }

private:
    pid_t pid_ = -1;
    Fd reports_;
};

// ---- A table of users --------------------------------------------------------------------

struct Users {
    char const* name;
    uid_t server;
    uid_t client;
    PeerVerdict expected;
};

// The server runs as root or as another user; its peers are its own user, the superuser
// and a stranger.
Users const users_table[] = {
    {"ServerRootClientRoot", 0, 0, PeerVerdict::trusted},
    {"ServerRootClientStranger", 0, stranger, PeerVerdict::refused},
    {"ServerUserClientSameUser", server_user, server_user, PeerVerdict::trusted},
    {"ServerUserClientRoot", server_user, 0, PeerVerdict::trusted},
    {"ServerUserClientStranger", server_user, stranger, PeerVerdict::refused},
};

using UsersCase = std::tuple<PeerSource, Route, Users>;

class PeerUsers : public ::testing::TestWithParam<UsersCase> {};

// Without root only the server's own user can connect; the run takes the process's own id.
uid_t as_run(uid_t uid) { return ::geteuid() == 0 ? uid : ::geteuid(); }

TEST_P(PeerUsers, OnlyTheServersUserAndTheSuperuserAreTrusted)
{
    auto const& [source, route, users] = GetParam();
    if (::geteuid() != 0 && (users.server != server_user || users.client != server_user))
        GTEST_SKIP() << "needs root to run the server and its peers as different users";
    if (!route_exists(route)) GTEST_SKIP() << "no " << name_of(route) << " loopback on this machine";

    Child server(as_run(users.server), [source = source, route = route](int report) {
        Listener const listener = listen_on(route);
        PeerCheck const check = PeerCheck::create(listener.socket.get(), source);
        if (!check.problem().empty()) throw std::runtime_error("not confirmed: " + check.problem());
        write_line(report, std::to_string(listener.port));
        Fd const accepted = accept_one(listener);
        write_line(report, name_of(check.check(accepted.get())));
    });
    std::string const port = server.next_line();
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    Child client(as_run(users.client), [route = route, port = std::stoi(port)](int) {
        Fd const connection = connect_to(route, static_cast<std::uint16_t>(port));
        // Alive until the server has judged it and closed.
        wait_for_close(connection.get());
    });
    ASSERT_EQ(server.next_line(), name_of(users.expected));
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(client.wait(), 0);
}

std::string users_case_name(::testing::TestParamInfo<UsersCase> const& info)
{
    auto const& [source, route, users] = info.param;
    return std::string(source == PeerSource::table ? "Table" : "Automatic") + "_" + name_of(route) + "_" + users.name;
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerUsers,
                         ::testing::Combine(::testing::Values(PeerSource::automatic, PeerSource::table),
                                            ::testing::Values(Route::ipv4, Route::ipv6, Route::ipv4_to_dual_stack,
                                                              Route::mapped_to_dual_stack),
                                            ::testing::ValuesIn(users_table)),
                         users_case_name);

// ---- A peer that is gone before the check ------------------------------------------------

// A closed socket lingers in the kernel's table without an owner; older kernels show it as
// root's. Neither the server's own user nor a stranger that connects and closes at once is
// trusted by then.
enum class Leaving { close, reset };

using GoneCase = std::tuple<PeerSource, Leaving, uid_t, bool>;

class PeerGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(PeerGone, APeerThatClosedBeforeTheCheckIsRefused)
{
    auto const& [source, leaving, server, by_stranger] = GetParam();
    if (::geteuid() != 0 && (server != server_user || by_stranger))
        GTEST_SKIP() << "needs root to run the server and its peer as different users";

    Child server_process(as_run(server), [source = source](int report) {
        Listener const listener = listen_on(Route::ipv4);
        PeerCheck const check = PeerCheck::create(listener.socket.get(), source);
        if (!check.problem().empty()) throw std::runtime_error("not confirmed: " + check.problem());
        write_line(report, std::to_string(listener.port));
        Fd const accepted = accept_one(listener);
        wait_for_close(accepted.get());
        write_line(report, name_of(check.check(accepted.get())));
    });
    std::string const port = server_process.next_line();
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    Child client(by_stranger ? stranger : as_run(server), [leaving = leaving, port = std::stoi(port)](int) {
        Fd connection = connect_to(Route::ipv4, static_cast<std::uint16_t>(port));
        if (leaving == Leaving::reset) {
            linger const abort{1, 0};
            ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
    });
    EXPECT_EQ(client.wait(), 0);
    ASSERT_EQ(server_process.next_line(), "refused");
    EXPECT_EQ(server_process.wait(), 0);
}

std::string gone_case_name(::testing::TestParamInfo<GoneCase> const& info)
{
    auto const& [source, leaving, server, by_stranger] = info.param;
    return std::string(source == PeerSource::table ? "Table" : "Automatic") +
           (leaving == Leaving::close ? "_Closed" : "_Reset") + (server == 0 ? "_ServerRoot" : "_ServerUser") +
           (by_stranger ? "_ByStranger" : "_BySameUser");
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerGone,
                         ::testing::Combine(::testing::Values(PeerSource::automatic, PeerSource::table),
                                            ::testing::Values(Leaving::close, Leaving::reset),
                                            ::testing::Values(uid_t{0}, server_user), ::testing::Bool()),
                         gone_case_name);

// When the peer's socket is gone altogether, the kernel's exact lookup falls back to a
// listening socket on the peer's port; here one of the server's own, which must not speak for
// the departed peer.
TEST(PeerCheck, AListenerOnADepartedPeersPortDoesNotSpeakForIt)
{
    Listener const listener = listen_on(Route::ipv4);
    Fd client = connect_to(Route::ipv4, listener.port);
    Fd const accepted = accept_one(listener);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
    // The closed socket's last state then lasts about a second instead of a minute.
    int const seconds = 1;
    ASSERT_EQ(::setsockopt(client.get(), IPPROTO_TCP, TCP_LINGER2, &seconds, sizeof seconds), 0);
    client = Fd();
    wait_for_close(accepted.get());

    // The port can be bound again once nothing of the peer's socket is left.
    Fd squatter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::bind(squatter.get(), reinterpret_cast<sockaddr const*>(&peer), sizeof peer) != 0) {
        ASSERT_EQ(errno, EADDRINUSE);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the peer's port stayed in use";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(::listen(squatter.get(), 1), 0);

    for (PeerSource const source : {PeerSource::automatic, PeerSource::table})
        EXPECT_EQ(name_of(PeerCheck::create(listener.socket.get(), source).check(accepted.get())),
                  std::string("refused"));
}

// ---- Sources, handles and threads --------------------------------------------------------

TEST(PeerCheck, TheKernelsDiagnosticsAreChosenWhereTheyWorkAndTheTableOnRequest)
{
    // This machine has both, and each names the owner of the listener it is asked about; a
    // system without netlink gets the table, said in the description.
    Listener const listener = listen_on(Route::ipv4);
    PeerCheck const fastest = PeerCheck::create(listener.socket.get());
    ASSERT_TRUE(fastest.available());
    EXPECT_EQ(fastest.problem(), "");
    EXPECT_NE(fastest.description().find("netlink"), std::string::npos) << fastest.description();
    PeerCheck const table = PeerCheck::create(listener.socket.get(), PeerSource::table);
    ASSERT_TRUE(table.available());
    EXPECT_EQ(table.problem(), "");
    EXPECT_NE(table.description().find("/proc/net/tcp"), std::string::npos) << table.description();
}

// Whatever went wrong at start-up, the check stays on: each connection is still looked up,
// and served only when its owner is named.
TEST(PeerCheck, AListenerThatCannotBeLookedUpNeverSwitchesTheCheckOff)
{
    Listener const listener = listen_on(Route::ipv4);
    Fd const udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (PeerSource const source : {PeerSource::automatic, PeerSource::table}) {
        for (int const not_a_listener : {-1, udp.get()}) {
            PeerCheck const check = PeerCheck::create(not_a_listener, source);
            EXPECT_TRUE(check.available());
            EXPECT_NE(check.problem(), "") << not_a_listener;
            Fd const client = connect_to(Route::ipv4, listener.port);
            Fd const accepted = accept_one(listener);
            EXPECT_EQ(name_of(check.check(accepted.get())), std::string("trusted")) << not_a_listener;
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            Fd const one(pair[0]);
            Fd const other(pair[1]);
            EXPECT_EQ(name_of(check.check(one.get())), std::string("unknown")) << not_a_listener;
        }
    }
}

TEST(PeerCheck, AHandleThatIsNoTcpConnectionIsUnknown)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd const unix_end(pair[0]);
    Fd const other_unix_end(pair[1]);
    Fd const udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage const loopback = loopback_address(false, false, 9);
    ASSERT_EQ(::connect(udp.get(), reinterpret_cast<sockaddr const*>(&loopback), size_of(loopback)), 0);
    Fd const file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    Listener const listener = listen_on(Route::ipv4);
    PeerCheck const checks[] = {PeerCheck::create(listener.socket.get(), PeerSource::automatic),
                                PeerCheck::create(listener.socket.get(), PeerSource::table)};
    Fd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int const closed_number = closed.get();
    closed = Fd();

    for (PeerCheck const& check : checks) {
        for (int const handle : {unix_end.get(), udp.get(), file.get(), closed_number, -1})
            EXPECT_EQ(name_of(check.check(handle)), std::string("unknown")) << handle;
    }
}

// Several network threads check at once: every verdict must be its own connection's, never
// a reply meant for another thread's query.
TEST(PeerCheck, ConcurrentChecksKeepEachConnectionsVerdict)
{
    constexpr int per_user = 50;
    Listener const listener = listen_on(Route::ipv4);
    std::vector<Fd> own_clients;
    std::vector<Fd> accepted;
    std::vector<PeerVerdict> expected;
    for (int i = 0; i < per_user; ++i) {
        own_clients.push_back(connect_to(Route::ipv4, listener.port));
        accepted.push_back(accept_one(listener));
        expected.push_back(PeerVerdict::trusted);
    }
    // A stranger's connections among them, when there is root to make one.
    std::optional<Child> stranger_clients;
    if (::geteuid() == 0) {
        stranger_clients.emplace(stranger, [port = listener.port](int report) {
            std::vector<Fd> connections;
            for (int i = 0; i < per_user; ++i) connections.push_back(connect_to(Route::ipv4, port));
            write_line(report, "connected");
            for (Fd const& connection : connections) wait_for_close(connection.get());
        });
        ASSERT_EQ(stranger_clients->next_line(), "connected");
        for (int i = 0; i < per_user; ++i) {
            // Interleaved, so that neighbouring checks have different answers.
            auto const at = accepted.begin() + 2 * i + 1;
            accepted.insert(at, accept_one(listener));
            expected.insert(expected.begin() + 2 * i + 1, PeerVerdict::refused);
        }
    }

    for (PeerSource const source : {PeerSource::automatic, PeerSource::table}) {
        PeerCheck const check = PeerCheck::create(listener.socket.get(), source);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round)
                    for (std::size_t i = static_cast<std::size_t>(t); i < accepted.size(); i += 3)
                        if (check.check(accepted[i].get()) != expected[i]) ++wrong;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0) << (source == PeerSource::table ? "table" : "automatic");
    }
    accepted.clear();
    if (stranger_clients) {
        EXPECT_EQ(stranger_clients->wait(), 0);
    }
}

}  // namespace
}  // namespace orvessa::platform
