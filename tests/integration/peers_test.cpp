// Who may connect, with the server and its clients running as real, different users: the
// server's own user and the superuser are served on every endpoint; any other user's
// connection is closed before a byte of it is read, and so is one whose owner cannot be looked
// up, whatever happened at start-up.
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvessa::testing {
namespace {

constexpr uid_t stranger = 34567;

// The status of one exchange on a fresh connection, or 0 when the connection ended without a
// reply. Plain system calls only: it runs in a forked child.
int exchange(std::uint16_t port, std::string const& request)
{
    auto const connection = RawConnection::attempt(port);
    if (!connection) return -1;
    connection->send(request);
    char head[13] = {};
    std::size_t got = 0;
    while (got < 12) {
        long const n = connection->receive(head + got, 12 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == 12 ? std::atoi(head + 9) : 0;
}

// Runs the exchanges as `uid` (the test's own user when none), in a child process.
std::vector<int> exchanges_as(std::optional<uid_t> uid, std::uint16_t port, std::vector<std::string> const& requests)
{
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
        for (auto const& request : requests) {
            int const status = exchange(port, request);
            if (::write(channel[1], &status, sizeof status) != sizeof status) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::vector<int> statuses;
    for (int status; ::read(channel[0], &status, sizeof status) == sizeof status;) statuses.push_back(status);
    ::close(channel[0]);
    int exit = 0;
    ::waitpid(pid, &exit, 0);
    if (!WIFEXITED(exit) || WEXITSTATUS(exit) != 0) throw std::runtime_error("client child failed");
    return statuses;
}

TEST(Peers, OnlyTheServersUserAndTheSuperuserAreServed)
{
    if (under_wine())
        GTEST_SKIP() << "Wine's TCP table names no owner of a connection (the check is unavailable there)";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server and its clients as different users";
    passwd const* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    TempTree tree;
    tree.file("a.jpg", "picture");
    struct Server {
        std::string who;
        std::optional<std::string> user;  // none: root
        uid_t uid;
    };
    for (Server const& run : {Server{"root", std::nullopt, 0}, Server{"nobody", "nobody", nobody->pw_uid}}) {
        ServerOptions options;
        options.run_as_user = run.user;
        // The listing endpoint lists the start folder, which each user must be able to read
        // wherever the tests run from (a checkout in a private home folder, say).
        options.working_directory = tree.root();
        ServerProcess server(std::move(options));
        std::uint16_t const port = server.port();
        // The test's own requests come from root, which every server serves.
        ApiSession api(port);
        std::string const host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        std::string const token = api.token_header() + "\r\n";
        std::string const json = "Content-Type: application/json\r\n";
        std::string const body = R"({"directoryId":")" + api.directory_id(tree.root()) + R"("})";

        struct Client {
            std::string who;
            std::optional<uid_t> uid;  // none: root, as the test
            bool served;
        };
        std::vector<Client> const clients = {
            {"the server's own user", run.uid == 0 ? std::nullopt : std::optional<uid_t>(run.uid), true},
            {"the superuser", std::nullopt, true},
            {"another user", stranger, false},
        };
        for (auto const& client : clients) {
            // A catalog of its own for each client, since the last request deletes it.
            auto const catalog = api.create_catalog(tree.root());
            std::string const catalog_id(catalog.at("catalogId").as_string());
            struct Endpoint {
                std::string name;
                std::string request;
                int served;
            };
            std::vector<Endpoint> const endpoints = {
                {"page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
                {"bootstrap", "GET /api/bootstrap HTTP/1.1\r\n" + host + "\r\n", 200},
                {"listing", "GET /api/directories HTTP/1.1\r\n" + host + token + "\r\n", 200},
                {"creation",
                 "POST /api/catalogs HTTP/1.1\r\n" + host + token + json +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                 200},
                {"heartbeat",
                 "POST /api/catalogs/" + catalog_id + "/heartbeat HTTP/1.1\r\n" + host + token +
                     "Content-Length: 0\r\n\r\n",
                 204},
                {"media", "GET " + ApiSession::media_path(catalog, "a.jpg") + " HTTP/1.1\r\n" + host + "\r\n", 200},
                {"deletion", "DELETE /api/catalogs/" + catalog_id + " HTTP/1.1\r\n" + host + token + "\r\n", 204},
            };
            std::vector<std::string> requests;
            for (auto const& endpoint : endpoints) requests.push_back(endpoint.request);
            auto const statuses = exchanges_as(client.uid, port, requests);
            ASSERT_EQ(statuses.size(), endpoints.size());
            for (std::size_t i = 0; i < endpoints.size(); ++i) {
                EXPECT_EQ(statuses[i], client.served ? endpoints[i].served : 0)
                    << "server as " << run.who << ", client as " << client.who << ", " << endpoints[i].name;
            }
        }
        EXPECT_EQ(server.stop(SIGINT), 0);
        EXPECT_EQ(server.read_stderr(), "");
    }
}

// What one request on a fresh connection brought back: every byte until the server closed,
// and the status when there was one (0 otherwise). The requests ask the server to close after
// its reply. Plain system calls only: it runs in forked children too.
struct Received {
    int status = 0;
    std::size_t bytes = 0;
};

// `from`: the client's own port, when it may not take one from the ephemeral range.
Received receive(std::uint16_t port, std::string const& request, std::uint16_t from = 0)
{
    Received received;
    auto const connection = RawConnection::attempt(port, {.from_port = from});
    if (!connection) return received;
    connection->send(request);
    char head[13] = {};
    char buffer[4096];
    for (long n; (n = connection->receive(buffer, sizeof buffer)) > 0;) {
        for (long i = 0; i < n && received.bytes + static_cast<std::size_t>(i) < 12; ++i)
            head[received.bytes + static_cast<std::size_t>(i)] = buffer[i];
        received.bytes += static_cast<std::size_t>(n);
    }
    if (received.bytes >= 12) received.status = std::atoi(head + 9);
    return received;
}

// The same for each request, as `uid`, in a child process.
std::vector<Received> receive_as(uid_t uid, std::uint16_t port, std::vector<std::string> const& requests)
{
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        for (auto const& request : requests) {
            Received const received = receive(port, request);
            if (::write(channel[1], &received, sizeof received) != sizeof received) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::vector<Received> all;
    for (Received received; ::read(channel[0], &received, sizeof received) == sizeof received;) all.push_back(received);
    ::close(channel[0]);
    int exit = 0;
    ::waitpid(pid, &exit, 0);
    if (!WIFEXITED(exit) || WEXITSTATUS(exit) != 0) throw std::runtime_error("client child failed");
    return all;
}

struct Endpoint {
    std::string name;
    std::string request;
    int served;
};

// One request to every endpoint, each asking the server to close after its reply; the catalog
// is deleted last.
std::vector<Endpoint> every_endpoint(ApiSession& api, TempTree const& tree)
{
    std::string const host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\nConnection: close\r\n";
    std::string const token = api.token_header() + "\r\n";
    std::string const body = R"({"directoryId":")" + api.directory_id(tree.root()) + R"("})";
    auto const catalog = api.create_catalog(tree.root());
    std::string const catalog_id(catalog.at("catalogId").as_string());
    return {
        {"page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"bootstrap", "GET /api/bootstrap HTTP/1.1\r\n" + host + "\r\n", 200},
        {"listing", "GET /api/directories HTTP/1.1\r\n" + host + token + "\r\n", 200},
        {"creation",
         "POST /api/catalogs HTTP/1.1\r\n" + host + token +
             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
         200},
        {"heartbeat",
         "POST /api/catalogs/" + catalog_id + "/heartbeat HTTP/1.1\r\n" + host + token + "Content-Length: 0\r\n\r\n",
         204},
        {"media", "GET " + ApiSession::media_path(catalog, "a.jpg") + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"deletion", "DELETE /api/catalogs/" + catalog_id + " HTTP/1.1\r\n" + host + token + "\r\n", 204},
    };
}

std::vector<std::string> requests_of(std::vector<Endpoint> const& endpoints)
{
    std::vector<std::string> requests;
    for (auto const& endpoint : endpoints) requests.push_back(endpoint.request);
    return requests;
}

// This thread, and the processes it starts, in a network namespace of their own with only its
// loopback up; the thread's own namespace again afterwards. Nothing else on the machine sees
// what is done inside.
class NetworkNamespace {
public:
    NetworkNamespace() : original_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            problem_ = std::string("no network namespace can be made here: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (!up) problem_ = std::string("its loopback cannot be brought up: ") + std::strerror(errno);
        ::close(fd);
    }
    ~NetworkNamespace()
    {
        if (entered_) ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
    }
    NetworkNamespace(NetworkNamespace const&) = delete;
    NetworkNamespace& operator=(NetworkNamespace const&) = delete;

    // Why the namespace could not be made ready; empty when it was.
    std::string const& problem() const noexcept { return problem_; }

private:
    int original_;
    bool entered_ = false;
    std::string problem_;
};

// Another user holds 127.0.0.1 at every port of the ephemeral range while the server starts,
// so that no connection can be made from it then, and lets them go once it runs. The check is
// settled without a connection of its own and stays on: that user reads nothing.
TEST(Peers, PortsHeldWhileTheServerStartsNeverSwitchTheCheckOff)
{
    if (under_wine()) GTEST_SKIP() << "network namespaces and other users are the host's, not Wine's";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace and to run the server and its clients as "
                        "different users";
    passwd const* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    uid_t const nobody_uid = nobody->pw_uid;
    TempTree tree;
    tree.file("a.jpg", "picture");

    NetworkNamespace const isolated;
    if (!isolated.problem().empty()) GTEST_SKIP() << isolated.problem();
    // The namespace's own range, narrowed so that it can be held whole.
    constexpr int first = 40'000;
    constexpr int last = 40'099;
    std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << first << ' ' << last << '\n';
    std::vector<int> held;
    for (int port = first; port <= last; ++port) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0) << port;
        held.push_back(fd);
    }
    {
        // No connection can be made now: there is no port to make it from.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor open(io, {boost::asio::ip::address_v4::loopback(), 5000});
        boost::asio::ip::tcp::socket client(io);
        boost::system::error_code error;
        client.connect(open.local_endpoint(), error);
        ASSERT_EQ(error, boost::system::errc::address_not_available) << error.message();
    }

    ServerOptions options;
    options.arguments = {"--port", "4173"};
    options.run_as_user = "nobody";
    options.working_directory = tree.root();
    ServerProcess server(std::move(options));
    // Once it answers, the server has done all it does at start: the ports may go.
    std::string const bootstrap = "GET /api/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:4173\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(receive(server.port(), bootstrap, 5001).status, 200);
    for (int const fd : held) ::close(fd);
    EXPECT_EQ(server.read_stderr(), "");

    ApiSession api(server.port());  // root's, which is served
    auto const endpoints = every_endpoint(api, tree);
    auto const strangers = receive_as(stranger, server.port(), requests_of(endpoints));
    ASSERT_EQ(strangers.size(), endpoints.size());
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        EXPECT_EQ(strangers[i].bytes, 0u) << "another user read the " << endpoints[i].name;
    auto const own = receive_as(nobody_uid, server.port(), requests_of(every_endpoint(api, tree)));
    ASSERT_EQ(own.size(), endpoints.size());
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        EXPECT_EQ(own[i].status, endpoints[i].served) << "the server's user, " << endpoints[i].name;
    EXPECT_EQ(server.stop(SIGINT), 0);
}

ServerOptions failing_lookups(std::string const& every, std::filesystem::path const& folder)
{
    ServerOptions options;
    options.working_directory = folder;
    // Under AddressSanitizer the shim comes before its runtime, which it then calls on to.
    char const* const sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment = {
        {"LD_PRELOAD", ORVESSA_FAIL_LOOKUPS_LIBRARY},
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
        {"ORVESSA_FAIL_LOOKUPS", every},
    };
    return options;
}

// A browser does not always try a connection again that the server closed before answering
// (not one it opened for that very request): a lookup that fails now and then must not cost
// the page a file. Here one lookup in ten fails, and each request of a browser's first visit
// goes on a fresh connection, as that browser's would.
TEST(Peers, ALookupThatFailsNowAndThenCostsNoRequest)
{
    if (under_wine()) GTEST_SKIP() << "the test shim is preloaded into Linux executables";
    TempTree tree;
    tree.file("a.jpg", "picture");
    ServerProcess server(failing_lookups("10", tree.root()));
    EXPECT_EQ(server.read_stderr(), "");
    ApiSession api(server.port());
    auto const endpoints = every_endpoint(api, tree);
    for (int round = 0; round < 30; ++round) {
        for (auto const& endpoint : endpoints) {
            // The catalog stays for the next round, and no more are made than the server keeps.
            if (endpoint.name == "creation" || endpoint.name == "deletion") continue;
            EXPECT_EQ(receive(server.port(), endpoint.request).status, endpoint.served)
                << endpoint.name << ", round " << round;
        }
    }
    EXPECT_EQ(server.stop(SIGINT), 0);
}

// When no lookup succeeds, not even the server's own user is served: a peer whose owner
// cannot be named is closed before anything is read, as a stranger's is.
TEST(Peers, AConnectionWhoseOwnerCannotBeLookedUpIsClosedBeforeAnythingIsRead)
{
    if (under_wine()) GTEST_SKIP() << "the test shim is preloaded into Linux executables";
    TempTree tree;
    ServerProcess server(failing_lookups("1", tree.root()));
    std::string const warning = server.read_stderr();
    EXPECT_TRUE(warning.starts_with("Warning: the owners of connections cannot be looked up (")) << warning;
    std::string const host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nConnection: close\r\n";
    for (std::string const target : {"/", "/api/bootstrap"}) {
        Received const received = receive(server.port(), "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(received.bytes, 0u) << target;
    }
    EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace orvessa::testing
