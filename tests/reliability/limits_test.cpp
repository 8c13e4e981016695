// What a connection may hold, and for how long, against the real executable: clients that
// send nothing, stay idle, drip a header or never read their reply are closed within their
// limits while a well-behaved client keeps being served; a stalled reader cannot hold up the
// drain after Ctrl+C; and the IPv6 loopback at the server's port is the server's.
#include "reliability/reliability.hpp"
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads one whole response with a content-length, or what came within 20 s.
std::string response(RawConnection const& connection)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        std::size_t const end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t const at = text.find("content-length: ");
            std::size_t const length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
            if (text.size() >= end + 4 + length) return text;
        }
        long const n = connection.receive(buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string request(std::uint16_t port, std::string const& method, std::string const& target,
                    std::string const& headers = {}, std::string const& body = {})
{
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Limits : public ::testing::Test {
protected:
    void SetUp() override { raise_descriptor_limit(); }
    void start()
    {
        server = std::make_unique<ServerProcess>();
        api = std::make_unique<ApiSession>(server->port());
    }
    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(Limits, StalledClientsAreClosedWithinTheirLimitsWhileOthersAreServed)
{
    // The limits: 30 s to the first request, 30 s for a request once begun, 90 s idle between
    // requests (the page's heartbeat comes every 60 s), 30 s of writes without progress.
    tree.file("small.jpg", "small picture");
    tree.file("big.mp4", pattern_bytes(64 << 20));
    // A catalog reply larger than the system's largest send buffer (4 MiB on Linux), so that
    // it cannot all leave while the client reads nothing: 20,000 names of 200 bytes.
    std::string const long_name(190, 'n');
    for (int i = 0; i < 20'000; ++i) tree.file("many/" + long_name + std::to_string(i) + ".jpg", "");
    start();
    auto const catalog = api->create_catalog(tree.root());
    std::string const small = ApiSession::media_path(catalog, "small.jpg");
    std::string const big = ApiSession::media_path(catalog, "big.mp4");
    std::string const many = api->directory_id(tree.path("many"));

    struct Case {
        std::string name;
        std::unique_ptr<RawConnection> peer;
        double earliest, latest;  // seconds from `started`
        std::optional<double> closed;
    };
    auto const started = Clock::now();
    std::vector<Case> cases;
    cases.push_back({"sends nothing", std::make_unique<RawConnection>(server->port()), 25, 50, {}});
    cases.push_back({"idle after a reply", std::make_unique<RawConnection>(server->port()), 85, 110, {}});
    cases.back().peer->send(request(server->port(), "GET", small));
    ASSERT_NE(response(*cases.back().peer).find("small picture"), std::string::npos);
    cases.push_back({"drips a header", std::make_unique<RawConnection>(server->port()), 25, 50, {}});
    cases.push_back({"never reads a large file",
                     std::make_unique<RawConnection>(server->port(), ConnectOptions{.receive_buffer = 4096}),
                     25,
                     55,
                     {}});
    cases.back().peer->send(request(server->port(), "GET", big));
    cases.push_back({"never reads a large reply",
                     std::make_unique<RawConnection>(server->port(), ConnectOptions{.receive_buffer = 4096}),
                     25,
                     55,
                     {}});
    cases.back().peer->send(request(server->port(), "POST", "/api/catalogs",
                                    api->token_header() + "\r\nContent-Type: application/json\r\n",
                                    R"({"directoryId":")" + many + R"("})"));

    std::atomic<bool> done = false;
    RawConnection const& dripping = *cases[2].peer;
    std::thread drip([&] {
        std::string const head = request(server->port(), "GET", small, "X-Slow: ");
        for (std::size_t i = 0; !done && i < head.size() - 4; ++i) {
            dripping.send(head.substr(i, 1));
            std::this_thread::sleep_for(i < 40 ? 10ms : 1s);
        }
    });

    // Meanwhile a well-behaved client, on one kept-alive connection, is served throughout.
    HttpClient polite(server->port());
    int served = 0;
    while (std::any_of(cases.begin(), cases.end(), [](Case const& c) { return !c.closed; }) &&
           seconds_since(started) < 150) {
        HttpReply const reply = polite.request("GET", small);
        ASSERT_EQ(reply.status, 200u);
        ASSERT_EQ(reply.body, "small picture");
        ++served;
        for (auto& c : cases) {
            if (!c.closed && c.peer->closed()) c.closed = seconds_since(started);
        }
        std::this_thread::sleep_for(200ms);
    }
    done = true;
    drip.join();
    for (auto const& c : cases) {
        ASSERT_TRUE(c.closed) << c.name << " was never closed";
        EXPECT_GE(*c.closed, c.earliest) << c.name;
        EXPECT_LE(*c.closed, c.latest) << c.name;
        figure("closed after seconds: client that " + c.name, std::to_string(*c.closed));
    }
    EXPECT_GT(served, 100);
}

TEST_F(Limits, StalledReaderDoesNotHoldUpTheDrain)
{
    tree.file("big.mp4", pattern_bytes(64 << 20));
    start();
    auto const catalog = api->create_catalog(tree.root());
    RawConnection stalled(server->port(), {.receive_buffer = 4096});
    stalled.send(request(server->port(), "GET", ApiSession::media_path(catalog, "big.mp4")));
    // The transfer is under way once the reply's first bytes are in.
    ASSERT_TRUE(eventually([&] { return stalled.readable(); }));
    auto const stopped = Clock::now();
    EXPECT_EQ(server->stop(SIGINT, 60s), 0);
    double const drained = seconds_since(stopped);
    EXPECT_LT(drained, 50);
    figure("drain with a stalled reader, seconds", std::to_string(drained));
    server.reset();
}

// A browser that resolves "localhost" to ::1 must find this server there, not another
// program's.
TEST_F(Limits, TheIpv6LoopbackAtThePortIsHeldToo)
{
    int const probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    bool const has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr const*>(&any), sizeof any) == 0;
    if (probe >= 0) ::close(probe);
    if (!has_ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback";

    tree.file("small.jpg", "small picture");
    start();
    int const rival = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 same = any;
    same.sin6_port = htons(server->port());
    EXPECT_NE(::bind(rival, reinterpret_cast<sockaddr const*>(&same), sizeof same), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(rival);
    EXPECT_EQ(server->read_stderr(), "");

    RawConnection v6(server->port(), {.ipv6 = true});
    v6.send("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server->port()) + "\r\n\r\n");
    std::string const page = response(v6);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);

    // A port asked for whose IPv6 side another program holds still starts on IPv4, and says
    // where a browser may end up instead.
    int const holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr const*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length), 0);
    std::string const port = std::to_string(ntohs(any.sin6_port));
    ServerProcess beside({.arguments = {"--port", port}});
    EXPECT_EQ(http_request(beside.port(), "GET", "/").status, 200u);
    EXPECT_EQ(beside.read_stderr(), "Warning: [::1]:" + port +
                                        " cannot be held (Address already in use); a browser that opens localhost:" +
                                        port + " may reach another program there.\n");
    EXPECT_EQ(beside.stop(SIGINT), 0);
    ::close(holder);
}

}  // namespace
}  // namespace orvessa::testing
