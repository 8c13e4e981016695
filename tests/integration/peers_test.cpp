// Who may connect, with the server and its clients running as real, different users: the
// server's own user and the superuser are served on every endpoint; any other user's
// connection is closed before a byte of it is read.
#include "support/api_session.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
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
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = -1;
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char head[13] = {};
        std::size_t got = 0;
        while (got < 12) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20'000) != 1) break;
            ssize_t const n = ::recv(fd, head + got, 12 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        status = got == 12 ? std::atoi(head + 9) : 0;
    }
    ::close(fd);
    return status;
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

}  // namespace
}  // namespace orvessa::testing
