// Faults against the real executable: clients that vanish mid-stream, read slowly or send
// half a request; a catalog folder removed and a file truncated while they are served; and a
// descriptor limit the server is driven past. Each fault harms only what it touches.
#include "reliability/reliability.hpp"
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

namespace orvessa::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t big_size = 32 << 20;

class Faults : public ::testing::Test {
protected:
    void SetUp() override { raise_descriptor_limit(); }

    void start(ServerOptions options = {})
    {
        server = std::make_unique<ServerProcess>(std::move(options));
        api = std::make_unique<ApiSession>(server->port());
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), 0);
        }
    }

    // Quick requests that must all be answered whole while a fault is under way.
    void expect_others_served(std::string const& target, std::string const& content, int count = 20)
    {
        HttpClient client(server->port());
        for (int i = 0; i < count; ++i) {
            HttpReply const reply = client.request("GET", target);
            ASSERT_EQ(reply.status, 200u);
            ASSERT_EQ(reply.body, content);
        }
    }

    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(Faults, VanishingAndSlowClientsHoldBackOnlyThemselves)
{
    tree.file("big.mp4", pattern_bytes(big_size));
    tree.file("small.jpg", "small picture");
    start();
    auto const catalog = api->create_catalog(tree.root());
    std::string const big = ApiSession::media_path(catalog, "big.mp4");
    std::string const small = ApiSession::media_path(catalog, "small.jpg");
    std::size_t const before = settled_descriptors_of(server->pid());
    auto const deadline = std::chrono::steady_clock::now() + run_seconds();

    int rounds = 0;
    do {
        // Slow readers with small windows, one of which gives up half-way.
        std::vector<std::unique_ptr<Download>> slow;
        for (int i = 0; i < 3; ++i) slow.push_back(std::make_unique<Download>(server->port(), big, "", 16 << 10));
        // Clients that vanish mid-stream, closing politely or with a reset.
        for (int i = 0; i < 20; ++i) {
            Download vanishing(server->port(), big);
            while (vanishing.received() < (256u << 10)) ASSERT_GT(vanishing.read(), 0u);
            vanishing.abandon(i % 2 == 0);
        }
        // Clients that send half a request and vanish, or half a request and wait.
        std::vector<std::unique_ptr<RawConnection>> waiting;
        for (std::size_t i = 0; i < 20; ++i) {
            auto half = std::make_unique<RawConnection>(server->port());
            half->send(get_request(server->port(), small).substr(0, 20 + i));
            if (i % 2 == 0) waiting.push_back(std::move(half));
        }
        expect_others_served(small, "small picture");
        for (auto& reader : slow) {
            while (reader->received() < (4u << 20)) ASSERT_GT(reader->read(), 0u);
        }
        slow[0]->abandon(true);
        std::thread finish([&] {
            for (std::size_t i = 1; i < slow.size(); ++i) slow[i]->read_to_end();
        });
        expect_others_served(small, "small picture");
        finish.join();
        for (std::size_t i = 1; i < slow.size(); ++i) {
            EXPECT_EQ(slow[i]->received(), big_size);
            EXPECT_TRUE(slow[i]->intact());
        }
        ++rounds;
    } while (std::chrono::steady_clock::now() < deadline);

    EXPECT_TRUE(eventually([&] { return descriptors_of(server->pid()) <= before; }, std::chrono::seconds(20)))
        << descriptors_of(server->pid()) << " descriptors, " << before << " before";
    figure("fault rounds of vanishing, slow and half-request clients", std::to_string(rounds));
}

TEST_F(Faults, HalfRequestIsDroppedAfterTheRequestTimeout)
{
    // The server waits 30 seconds for the rest of a request; the test waits to see it.
    tree.file("small.jpg", "small picture");
    start();
    std::size_t const before = settled_descriptors_of(server->pid());
    RawConnection half(server->port());
    half.send("GET /media/x/y HTTP/1.1\r\nHost: 127.0.0.1:");
    ASSERT_TRUE(eventually([&] { return descriptors_of(server->pid()) == before + 1; }));
    auto const start_time = std::chrono::steady_clock::now();
    ASSERT_TRUE(half.readable(std::chrono::seconds(45)));
    char byte;
    EXPECT_LE(half.receive(&byte, 1), 0);  // closed, without an answer
    auto const waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_time);
    EXPECT_TRUE(eventually([&] { return descriptors_of(server->pid()) <= before; }));
    figure("half request dropped after seconds", std::to_string(waited.count()));
}

TEST_F(Faults, CatalogFolderRemovedWhileServed)
{
    tree.file("show/big.mp4", pattern_bytes(big_size));
    tree.file("show/sub/a.jpg", "picture");
    start();
    std::size_t const before = settled_descriptors_of(server->pid());
    auto const catalog = api->create_catalog(tree.path("show"), true);
    std::string const catalog_id(catalog.at("catalogId").as_string());
    Download streaming(server->port(), ApiSession::media_path(catalog, "big.mp4"), "", 16 << 10);
    while (streaming.received() < (1u << 20)) ASSERT_GT(streaming.read(), 0u);

    fs::remove_all(tree.path("show"));
    // The open file goes on to its end; what is gone is refused, and the server goes on.
    streaming.read_to_end();
    EXPECT_EQ(streaming.received(), big_size);
    EXPECT_TRUE(streaming.intact());
    for (std::string name : {"big.mp4", "sub/a.jpg"}) {
        HttpReply const reply = http_request(server->port(), "GET", ApiSession::media_path(catalog, name));
        EXPECT_EQ(reply.status, 404u) << name;
        EXPECT_EQ(json_message(reply), "Media is missing, inaccessible or has become a symbolic link.");
    }
    EXPECT_EQ(http_request(server->port(), "POST", "/api/catalogs/" + catalog_id + "/heartbeat", {api->token_header()})
                  .status,
              204u);
    EXPECT_EQ(http_request(server->port(), "DELETE", "/api/catalogs/" + catalog_id, {api->token_header()}).status,
              204u);
    // The catalog's folder handle went with it.
    streaming.abandon(false);
    EXPECT_TRUE(eventually([&] { return descriptors_of(server->pid()) <= before; }));
    tree.file("again/a.jpg", "picture");
    auto const again = api->create_catalog(tree.path("again"));
    EXPECT_EQ(http_request(server->port(), "GET", ApiSession::media_path(again, "a.jpg")).body, "picture");
}

TEST_F(Faults, TruncatedFileCutsOnlyItsOwnConnections)
{
    tree.file("big.mp4", pattern_bytes(big_size));
    tree.file("other.mp4", pattern_bytes(big_size));
    start();
    auto const catalog = api->create_catalog(tree.root());
    std::string const big = ApiSession::media_path(catalog, "big.mp4");
    std::string const other = ApiSession::media_path(catalog, "other.mp4");
    std::vector<std::unique_ptr<Download>> cut, whole;
    for (int i = 0; i < 3; ++i) {
        cut.push_back(std::make_unique<Download>(server->port(), big, "", 16 << 10));
        whole.push_back(std::make_unique<Download>(server->port(), other, "", 16 << 10));
    }
    for (auto& d : cut) {
        while (d->received() < (1u << 20)) ASSERT_GT(d->read(), 0u);
    }
    fs::resize_file(tree.path("big.mp4"), 1 << 20);

    std::vector<std::thread> readers;
    for (auto& d : cut) readers.emplace_back([&d] { d->read_to_end(); });
    for (auto& d : whole) readers.emplace_back([&d] { d->read_to_end(); });
    for (auto& reader : readers) reader.join();
    for (auto const& d : cut) {
        EXPECT_EQ(d->length(), big_size);
        EXPECT_LT(d->received(), big_size);
        EXPECT_TRUE(d->ended_by_server());
    }
    for (auto const& d : whole) {
        EXPECT_EQ(d->received(), big_size);
        EXPECT_TRUE(d->intact());
    }
    HttpReply const after = http_request(server->port(), "GET", big);
    EXPECT_EQ(after.status, 200u);
    EXPECT_EQ(after.body, pattern_bytes(1 << 20));
}

TEST_F(Faults, DescriptorLimitLeavesRoomForTheBrowser)
{
    // More idle connections than the descriptors allow: the server keeps the newest within its
    // share of descriptors and closes the longest idle, so that files and new clients still
    // find room, and it never spins.
    constexpr unsigned long limit = 1024;
    constexpr int flood = 1100;
    tree.file("a.jpg", "picture");
    start({.descriptor_limit = limit});
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "a.jpg");

    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < flood; ++i) connections.push_back(std::make_unique<RawConnection>(server->port()));
    auto const closed_by_server = [&] {
        int closed = 0;
        for (auto const& connection : connections) {
            if (connection->closed()) ++closed;
        }
        return closed;
    };
    // Every connection has been accepted once the newest are held and the rest closed.
    ASSERT_TRUE(
        eventually([&] { return closed_by_server() >= flood - static_cast<int>(limit) / 2; }, std::chrono::seconds(30)))
        << closed_by_server() << " closed";
    EXPECT_LT(descriptors_of(server->pid()), limit - 64);

    double const cpu_before = cpu_seconds_of(server->pid());
    auto const measured = std::max(run_seconds(), std::chrono::seconds(2));
    std::this_thread::sleep_for(measured);
    double const cpu_share = (cpu_seconds_of(server->pid()) - cpu_before) / static_cast<double>(measured.count());
    EXPECT_LT(cpu_share, 0.25);

    // The user's browser, arriving last, is served: the page, a listing, a new catalog, media.
    HttpReply const page = http_request(server->port(), "GET", "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(api->list(tree.root()).status, 200u);
    auto const again = api->create_catalog(tree.root());
    HttpReply const picture = http_request(server->port(), "GET", ApiSession::media_path(again, "a.jpg"));
    EXPECT_EQ(picture.status, 200u);
    EXPECT_EQ(picture.body, "picture");
    EXPECT_EQ(http_request(server->port(), "GET", target).body, "picture");
    figure("descriptor limit 1024: idle connections closed to make room", std::to_string(closed_by_server()));
    figure("descriptor limit 1024: CPU share while flooded", std::to_string(cpu_share));
}

}  // namespace
}  // namespace orvessa::testing
