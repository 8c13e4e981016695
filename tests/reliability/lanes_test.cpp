// Blocking work against the real executable, with file-system work held back as a stalled
// disk or network folder would hold it (tests/support/hold_io.cpp, preloaded): a picture never
// waits behind scans, a scan whose client has gone registers nothing, a chain of folders far
// deeper than wide costs what its entries cost, a file whose reads block holds back only
// its own connection, and reading a catalog's dates holds back neither pictures nor scans.
#include "platform/confined.hpp"
#include "reliability/reliability.hpp"
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

namespace orvessa::testing {
namespace {

using namespace std::chrono_literals;

class Lanes : public ::testing::Test {
protected:
    void SetUp() override
    {
        raise_descriptor_limit();
        release = control.path("release");
        reached = control.path("reached");
    }

    void start(std::string const& held_listings, std::string const& held_reads = {})
    {
        ServerOptions options;
        // Under AddressSanitizer the shim comes before its runtime, which it then calls on to.
        char const* const sanitizer = std::getenv("ASAN_OPTIONS");
        options.environment = {
            {"LD_PRELOAD", ORVESSA_HOLD_IO},
            {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
            {"ORVESSA_HOLD_LISTING", held_listings},
            {"ORVESSA_HOLD_READS", held_reads},
            {"ORVESSA_HOLD_RELEASE", release},
            {"ORVESSA_HOLD_REACHED", reached},
        };
        server = std::make_unique<ServerProcess>(std::move(options));
        api = std::make_unique<ApiSession>(server->port());
    }

    void TearDown() override
    {
        let_go();
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), 0);
        }
    }

    // How many waits have begun in the server.
    std::size_t holds() const
    {
        std::ifstream in(reached);
        return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }
    void let_go() const { std::ofstream(release).put('x'); }
    bool let_go_yet() const { return std::filesystem::exists(release); }

    // A catalog creation on a connection of its own, sent now and answered whenever: the
    // status of its reply, or 0 when the connection ended without one.
    class Creation {
    public:
        Creation(std::uint16_t port, std::string const& request) : connection_(port)
        {
            connection_.send(request);
            // Waits as long as the server holds the reply: the test lets it go or abandons it.
            status_ = std::async(std::launch::async, [&connection = connection_] {
                std::string head;
                char buffer[4096];
                while (head.find("\r\n") == std::string::npos) {
                    long const n = connection.receive(buffer, sizeof buffer, 10min);
                    if (n <= 0) return 0u;
                    head.append(buffer, static_cast<std::size_t>(n));
                }
                return static_cast<unsigned>(std::stoul(head.substr(9, 3)));
            });
        }
        ~Creation() { abandon(); }
        Creation(Creation const&) = delete;
        Creation& operator=(Creation const&) = delete;

        // The client goes away: its end of the connection closes.
        void abandon()
        {
            connection_.shutdown();
            if (status_.valid()) status_.wait();
        }
        unsigned status() { return status_.get(); }

    private:
        RawConnection connection_;
        std::future<unsigned> status_;
    };

    std::unique_ptr<Creation> create(std::string const& directory_id)
    {
        std::string const body = R"({"directoryId":")" + directory_id + R"(","recursive":true})";
        std::string const text =
            "POST /api/catalogs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n" +
            api->token_header() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return std::make_unique<Creation>(server->port(), text);
    }

    TempTree tree;
    TempTree control;
    std::string release;
    std::string reached;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

// One GET that gives up after `limit`: a reply that never comes fails the test, not hangs it.
HttpReply get_within(std::uint16_t port, std::string const& target, std::chrono::seconds limit = 20s)
{
    HttpReply reply;
    auto const connection = RawConnection::attempt(port);
    if (!connection) return reply;
    connection->send(get_request(port, target, "Connection: close\r\n"));
    std::string const text = connection->receive_until_closed(limit);
    std::size_t const end = text.find("\r\n\r\n");
    if (text.starts_with("HTTP/1.1 ") && end != std::string::npos) {
        reply.status = static_cast<unsigned>(std::stoul(text.substr(9, 3)));
        reply.body = text.substr(end + 4);
    }
    return reply;
}

// The folder pool of the server: as main.cpp sizes it.
std::size_t folder_threads() { return std::max(4u, 2 * std::thread::hardware_concurrency()); }

TEST_F(Lanes, PicturesNeverWaitBehindScansAndAbandonedScansRegisterNothing)
{
    tree.file("pictures/a.jpg", "picture");
    tree.file("held/b.jpg");
    tree.chain("deep", 12'000, "bottom.jpg");
    std::string middle;
    for (int i = 0; i < 1'000; ++i) middle += "d/";
    tree.file("deep/" + middle + "middle.jpg", "middle");
    start("/held");
    auto const pictures = api->create_catalog(tree.path("pictures"));
    std::string const picture = ApiSession::media_path(pictures, "a.jpg");
    // Named from its parent's listing: a listing of "held" itself would be held.
    std::string held;
    auto const root = boost::json::parse(api->list(tree.root()).body);
    for (auto const& entry : root.at("directories").as_array()) {
        if (entry.at("name").as_string() == "held") held = entry.at("id").as_string();
    }
    ASSERT_FALSE(held.empty());
    std::string const deep = api->directory_id(tree.path("deep"));

    // More scans than the folder pool has threads, each stuck in its listing.
    std::size_t const stuck = 2 * folder_threads() + 2;
    std::vector<std::unique_ptr<Creation>> creations;
    for (std::size_t i = 0; i < stuck; ++i) creations.push_back(create(held));
    ASSERT_TRUE(eventually([&] { return holds() >= folder_threads(); }, 30s)) << holds() << " held";

    // Every thread of the folder pool is held, and the picture is still served.
    for (int i = 0; i < 10; ++i) {
        HttpReply const reply = get_within(server->port(), picture);
        ASSERT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "picture");
    }
    EXPECT_FALSE(let_go_yet());

    // Half of the waiting clients give up. When the listings go on, their scans register nothing.
    for (std::size_t i = 0; i < stuck / 2; ++i) creations[i]->abandon();
    let_go();
    for (std::size_t i = stuck / 2; i < stuck; ++i) EXPECT_EQ(creations[i]->status(), 200u);

    // A chain 12,000 folders deep is scanned whole, well within the 30-second limit that
    // reopening every folder from the top used to exceed. Its bottom picture, 24,010 bytes
    // down, is left out and counted; the one 1,000 folders down is served.
    auto const chain = api->create_catalog(tree.path("deep"), true);
    ASSERT_EQ(chain.at("items").as_array().size(), 1u);
    std::string const middle_name(chain.at("items").as_array()[0].at("name").as_string());
    EXPECT_EQ(middle_name, middle + "middle.jpg");
    EXPECT_EQ(chain.at("warnings").as_array().size(), 1u);
    HttpReply const served = http_request(server->port(), "GET", ApiSession::media_path(chain, middle_name));
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.body, "middle");

    // The registry holds the pictures, the chain and the scans whose clients waited: the rest
    // of the 16 places are free.
    std::size_t const registered = 2 + (stuck - stuck / 2);
    for (std::size_t i = registered; i < 16; ++i)
        EXPECT_EQ(api->create_catalog_raw(R"({"directoryId":")" + deep + R"("})").status, 200u) << i;
    HttpReply const full = api->create_catalog_raw(R"({"directoryId":")" + deep + R"("})");
    EXPECT_EQ(full.status, 429u);
}

TEST_F(Lanes, FileWhoseReadsBlockHoldsBackOnlyItsOwnConnection)
{
    tree.file("slow.mp4", pattern_bytes(8 << 20));
    tree.file("quick.mp4", pattern_bytes(8 << 20));
    tree.file("small.jpg", "small picture");
    start({}, "slow.mp4");
    auto const catalog = api->create_catalog(tree.root());
    std::string const slow = ApiSession::media_path(catalog, "slow.mp4");
    std::string const quick = ApiSession::media_path(catalog, "quick.mp4");
    std::string const small = ApiSession::media_path(catalog, "small.jpg");

    // Downloads of the held file wait in the server, on threads of the media pool (it has at
    // least four), as reads of pages that must come from a slow disk would.
    std::vector<std::unique_ptr<Download>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<Download>(server->port(), slow));
    ASSERT_TRUE(eventually([&] { return holds() >= 3; }, 30s)) << holds() << " held";

    // Meanwhile other files stream whole, small ones and large ones, ranges too.
    for (int i = 0; i < 5; ++i) {
        Download other(server->port(), quick);
        other.read_to_end();
        EXPECT_EQ(other.received(), 8u << 20);
        EXPECT_TRUE(other.intact());
        HttpReply const picture = http_request(server->port(), "GET", small);
        EXPECT_EQ(picture.body, "small picture");
        HttpReply const part = http_request(server->port(), "GET", quick, {"Range: bytes=1000-1999"});
        EXPECT_EQ(part.status, 206u);
        EXPECT_EQ(part.body, pattern_bytes(1000, 1000));
    }
    EXPECT_FALSE(let_go_yet());
    for (auto const& download : waiting) EXPECT_LT(download->received(), 8u << 20);

    let_go();
    for (auto const& download : waiting) {
        download->read_to_end();
        EXPECT_EQ(download->received(), 8u << 20);
        EXPECT_TRUE(download->intact());
    }
}

TEST_F(Lanes, DatesBeingReadHoldBackNeitherPicturesNorScans)
{
    for (int i = 0; i < 300; ++i) tree.file("held/p" + std::to_string(i) + ".jpg", "held picture");
    tree.file("free/a.jpg", "picture");
    start({}, "/held/");
    auto const held = api->create_catalog(tree.path("held"));
    auto const free = api->create_catalog(tree.path("free"));

    // More requests for the held pictures' dates than any pool has threads, each of them
    // stuck in reads: the lane of the dates is full, and would fill any other it shared.
    std::string const dates =
        "/api/catalogs/" + std::string(held.at("catalogId").as_string()) + "/dates?start=0&count=2000";
    std::string const request = "GET " + dates + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                "\r\n" + api->token_header() + "\r\n\r\n";
    std::vector<std::unique_ptr<Creation>> reading;
    for (std::size_t i = 0; i < 2 * folder_threads() + 2; ++i)
        reading.push_back(std::make_unique<Creation>(server->port(), request));
    ASSERT_TRUE(eventually([&] { return holds() >= std::max(1u, std::thread::hardware_concurrency()); }, 30s))
        << holds() << " held";

    // Meanwhile an item's details (the media lane), a listing and a scan (the folder lane) and
    // pictures are served.
    std::string const details = "/api/catalogs/" + std::string(free.at("catalogId").as_string()) + "/items/" +
                                std::string(free.at("items").as_array()[0].at("id").as_string());
    auto within = [](auto work) {
        auto answer = std::async(std::launch::async, work);
        EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
        return answer.wait_for(0s) == std::future_status::ready ? answer.get() : 0u;
    };
    EXPECT_EQ(within([&] { return http_request(server->port(), "GET", details, {api->token_header()}).status; }), 200u);
    EXPECT_EQ(within([&] { return api->list(tree.root()).status; }), 200u);
    EXPECT_EQ(within([&] {
                  std::string const body = R"({"directoryId":")" + api->directory_id(tree.path("free")) + R"("})";
                  return api->create_catalog_raw(body).status;
              }),
              200u);
    HttpReply const picture = get_within(server->port(), ApiSession::media_path(free, "a.jpg"));
    EXPECT_EQ(picture.status, 200u);
    EXPECT_EQ(picture.body, "picture");
    EXPECT_FALSE(let_go_yet());

    // Once the reads go on, every request gets the dates of all 300.
    let_go();
    for (auto& r : reading) EXPECT_EQ(r->status(), 200u);
    HttpReply const all = http_request(server->port(), "GET", dates, {api->token_header()});
    EXPECT_EQ(all.status, 200u);
    EXPECT_EQ(boost::json::parse(all.body).at("dates").as_array().size(), 300u);
}

// Whether the file system under `folder` lets the network thread open and read at once: it
// takes openat2 with RESOLVE_CACHED and reads with RWF_NOWAIT, which some file systems
// (overlayfs, for one) do not offer; then everything goes to the pool, as it should.
bool served_at_once(std::filesystem::path const& folder, std::string const& name)
{
    auto opened = platform::open_absolute(folder);
    if (!opened) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the first lookup may fill the cache
        auto file = opened->open_file_at_once(name);
        if (!file) continue;
        std::array<std::byte, 16> bytes;
        if (file->file.read_at_once(0, bytes)) return true;
    }
    return false;
}

TEST_F(Lanes, WhatIsInMemoryIsServedWithoutThePool)
{
    // With every thread of the media pool held by a download, a picture and a range whose
    // bytes are in memory are still served: from the network thread, which never waits for a
    // disk. A small file whose bytes are not in memory goes to the pool and waits there.
    tree.file("slow.mp4", pattern_bytes(8 << 20));
    tree.file("slow.jpg", "held picture");
    tree.file("quick.mp4", pattern_bytes(1 << 20));
    tree.file("small.jpg", "small picture");
    if (!served_at_once(tree.root(), "small.jpg")) {
        GTEST_SKIP() << "this file system cannot open and read without waiting (openat2 RESOLVE_CACHED, RWF_NOWAIT)";
    }
    start({}, "slow.");
    auto const catalog = api->create_catalog(tree.root());
    std::size_t const media_threads = folder_threads();  // both pools are sized alike
    std::vector<std::unique_ptr<Download>> waiting;
    for (std::size_t i = 0; i < media_threads; ++i) {
        waiting.push_back(std::make_unique<Download>(server->port(), ApiSession::media_path(catalog, "slow.mp4")));
    }
    ASSERT_TRUE(eventually([&] { return holds() >= media_threads; }, 30s)) << holds() << " held";

    for (int i = 0; i < 5; ++i) {
        HttpReply const picture = get_within(server->port(), ApiSession::media_path(catalog, "small.jpg"));
        EXPECT_EQ(picture.status, 200u);
        EXPECT_EQ(picture.body, "small picture");
    }
    HttpClient ranged(server->port());
    HttpReply const part =
        ranged.request("GET", ApiSession::media_path(catalog, "quick.mp4"), {"Range: bytes=4096-69631"});
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(part.body, pattern_bytes(65536, 4096));
    EXPECT_FALSE(let_go_yet());

    let_go();
    HttpReply const held = http_request(server->port(), "GET", ApiSession::media_path(catalog, "slow.jpg"));
    EXPECT_EQ(held.body, "held picture");
    for (auto const& download : waiting) {
        download->read_to_end();
        EXPECT_EQ(download->received(), 8u << 20);
    }
}

}  // namespace
}  // namespace orvessa::testing
