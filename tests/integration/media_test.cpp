// The media endpoint over real sockets: ranges, refusals, links planted after the scan,
// FIFOs, concurrent and slow downloads, and the drain.
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::testing {
namespace {

namespace fs = std::filesystem;

// The peak resident memory of a process, in KiB.
long peak_resident_kib(pid_t pid)
{
    // Reads the kernel's status file for the process; the VmHWM line holds its peak resident size.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Skipping the six characters of "VmHWM:" leaves the padded number; stol skips the leading
        // spaces and stops at " kB".
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    // -1 when the file cannot be read or has no such line.
    return -1;
}

// TearDown checks for a server because the drain test waits for the process to exit and then
// resets it.
class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>();
        api = std::make_unique<ApiSession>(server->port());
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), 0);
        }
    }

    // No token by default: media requests need none.
    HttpReply get(std::string const& target, std::vector<std::string> headers = {})
    {
        return http_request(server->port(), "GET", target, headers);
    }

    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(Media, WholeFileAndHeadAnswerTheSameHeaders)
{
    tree.file("a.jpg", pattern_bytes(1000));
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "a.jpg");

    HttpReply const whole = get(target);
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.body, pattern_bytes(1000));
    // The exact header set and order of a whole-file reply, which HEAD must repeat.
    std::vector<std::string> const names{"content-type",
                                         "content-length",
                                         "accept-ranges",
                                         "x-content-type-options",
                                         "referrer-policy",
                                         "cross-origin-resource-policy",
                                         "content-security-policy",
                                         "cache-control"};
    EXPECT_EQ(whole.header_names(), names);
    EXPECT_EQ(whole.header("content-type"), "image/jpeg");
    EXPECT_EQ(whole.header("content-length"), "1000");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");

    // HEAD is sent over a connection that is used again below.
    HttpClient client(server->port());
    HttpReply const head = client.request("HEAD", target);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header_names(), names);
    EXPECT_EQ(head.header("content-length"), "1000");
    EXPECT_TRUE(head.body.empty());
    // The connection stays in step after a HEAD.
    EXPECT_EQ(client.request("GET", target).body, pattern_bytes(1000));
}

TEST_F(Media, RangesServeExactlyTheirBytes)
{
    tree.file("clip.mp4", pattern_bytes(1000));
    tree.file("empty.png", "");
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "clip.mp4");
    std::string const bytes = pattern_bytes(1000);
    struct Case {
        std::string range;
        unsigned status;
        std::uint64_t first, last;
    };
    // A suffix range counts back from the end (-200 gives 800 to 999), and an end past the size is
    // cut to byte 999. Several ranges, "Bytes" with a capital letter or a byte above 0x7e make the
    // header ignored, giving 200 and the whole file.
    Case const cases[] = {
        {"bytes=0-499", 206, 0, 499},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=500-", 206, 500, 999},
        {"bytes=900-5000", 206, 900, 999},
        {"bytes=-200", 206, 800, 999},
        {"bytes=-5000", 206, 0, 999},
        {"bytes=+5-9", 206, 5, 9},
        {"bytes=0-1,5-6", 200, 0, 999},
        {"Bytes=0-1", 200, 0, 999},
        {"bytes=0-9\xc3\xa9", 200, 0, 999},  // a byte above 0x7e: the header is ignored
        // A last position at the size, or one past it, ends at the last byte there is.
        {"bytes=0-1000", 206, 0, 999},
        {"bytes=999-1000", 206, 999, 999},
        {"bytes=0-1001", 206, 0, 999},
    };
    for (auto const& c : cases) {
        HttpReply const reply = get(target, {"Range: " + c.range});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.header("content-type"), "video/mp4");
        // Body and length cover first to last inclusive: 900 to 999 is 100 bytes.
        EXPECT_EQ(reply.body, bytes.substr(c.first, c.last - c.first + 1)) << c.range;
        EXPECT_EQ(reply.header("content-length"), std::to_string(c.last - c.first + 1)) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(reply.header("content-range"),
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
        } else {
            // A whole-file reply carries no content-range.
            EXPECT_FALSE(reply.header("content-range")) << c.range;
        }
    }
    for (std::string range : {"bytes=1000-", "bytes=500-400", "bytes=-0", "bytes= 0-9"}) {
        HttpReply const refused = get(target, {"Range: " + range});
        EXPECT_EQ(refused.status, 416u) << range;
        EXPECT_EQ(refused.header("content-range"), "bytes */1000") << range;
        EXPECT_EQ(refused.body, R"({"code":"invalidRange","message":"Requested range is outside this media file."})");
        EXPECT_EQ(refused.header("cache-control"), "no-store");
    }
    std::string const empty = ApiSession::media_path(catalog, "empty.png");
    EXPECT_EQ(get(empty).status, 200u);
    EXPECT_EQ(get(empty).header("content-length"), "0");
    HttpReply const empty_range = get(empty, {"Range: bytes=0-"});
    EXPECT_EQ(empty_range.status, 416u);
    EXPECT_EQ(empty_range.header("content-range"), "bytes */0");
}

TEST_F(Media, UnknownCatalogAndItem)
{
    tree.file("a.jpg");
    auto const catalog = api->create_catalog(tree.root());
    std::string const catalog_id(catalog.at("catalogId").as_string());
    // An identifier that names no catalog of this server.
    HttpReply const no_catalog = get("/media/00000000000040008000000000000000/x");
    EXPECT_EQ(no_catalog.status, 404u);
    EXPECT_EQ(json_message(no_catalog), "Slideshow expired. Choose the folder again.");
    HttpReply const no_item = get("/media/" + catalog_id + "/x");
    EXPECT_EQ(no_item.status, 404u);
    EXPECT_EQ(json_message(no_item), "Unknown media item.");
    // Media needs no token, but the guard still wants the right host.
    EXPECT_EQ(http_exchange(server->port(), "GET " + ApiSession::media_path(catalog, "a.jpg") +
                                                " HTTP/1.1\r\nHost: evil.example\r\n\r\n")
                  .status,
              403u);
    // A cross-site fetch is refused on media as on every other route.
    EXPECT_EQ(get(ApiSession::media_path(catalog, "a.jpg"), {"Sec-Fetch-Site: cross-site"}).status, 403u);
}

TEST_F(Media, LinksPlantedAfterTheScanAreRefused)
{
    if (under_wine()) {
        GTEST_SKIP() << "Wine shows a symbolic link of the host as the file or folder it points to, without a "
                        "reparse tag, and follows it; Windows links cannot be made under Wine";
    }
    TempTree secrets;
    secrets.file("secret.jpg", "SECRET");
    secrets.file("dir/b.jpg", "SECRET");
    tree.file("a.jpg", "picture");
    tree.file("dir/b.jpg", "picture");
    tree.file("c.jpg", "picture");
    // The scan happens before any path is swapped for a link or a folder.
    auto const catalog = api->create_catalog(tree.root(), true);
    fs::remove(tree.path("a.jpg"));
    fs::create_symlink(secrets.path("secret.jpg"), tree.path("a.jpg"));
    fs::rename(tree.path("dir"), tree.path("dir-old"));
    fs::create_symlink(secrets.path("dir"), tree.path("dir"));
    fs::remove(tree.path("c.jpg"));
    fs::create_directory(tree.path("c.jpg"));
    for (std::string name : {"a.jpg", "dir/b.jpg", "c.jpg"}) {
        HttpReply const reply = get(ApiSession::media_path(catalog, name));
        EXPECT_EQ(reply.status, 404u) << name;
        EXPECT_EQ(json_message(reply), "Media is missing, inaccessible or has become a symbolic link.") << name;
        // Nothing from the linked files reaches the reply body.
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
    }
}

TEST_F(Media, FifoWithAMediaNameIsRefusedAtOnce)
{
    if (under_wine()) GTEST_SKIP() << "a FIFO is a POSIX file type; Wine shows one as a regular file";
    // The FIFO exists before the scan, so it enters the catalog under a media name.
    tree.fifo("clip.mp4");
    auto const catalog = api->create_catalog(tree.root());
    auto const start = std::chrono::steady_clock::now();
    HttpReply const reply = get(ApiSession::media_path(catalog, "clip.mp4"));
    EXPECT_EQ(reply.status, 404u);
    // Opening a FIFO for reading waits for a writer, so a reply within five seconds shows the
    // server did not open it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Media, GrownFileIsServedAtItsNewSize)
{
    tree.file("a.jpg", pattern_bytes(100));
    auto const catalog = api->create_catalog(tree.root());
    // The file is rewritten after the scan at fifty times its size.
    tree.file("a.jpg", pattern_bytes(5000));
    HttpReply const reply = get(ApiSession::media_path(catalog, "a.jpg"));
    // The length is taken from the file as it is now: 5000, not the 100 bytes seen at the scan.
    EXPECT_EQ(reply.header("content-length"), "5000");
    EXPECT_EQ(reply.body, pattern_bytes(5000));
}

TEST_F(Media, ConcurrentDownloadsOfOneItemAreBothWhole)
{
    tree.file("big.mp4", pattern_bytes(8 << 20));
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "big.mp4");
    // Each Download is built inside its own thread, so it sits in an optional until then.
    std::optional<Download> downloads[2];
    std::vector<std::thread> clients;
    for (auto& d : downloads) clients.emplace_back([&] { d.emplace(server->port(), target).read_to_end(); });
    for (auto& c : clients) c.join();
    for (auto const& d : downloads) {
        EXPECT_EQ(d->status(), 200u);
        // Each client must receive all 8 MiB, 8,388,608 bytes, with both running at once.
        EXPECT_EQ(d->received(), 8u << 20);
        EXPECT_TRUE(d->intact());
    }
}

TEST_F(Media, ManyLargeDownloadsKeepMemoryBounded)
{
    std::uint64_t const size = 64ull << 20;
    tree.file("big.mp4", pattern_bytes(size));
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "big.mp4");
    long const before = peak_resident_kib(server->pid());
    // Thirty-two clients fetch the same 64 MiB file at the same time.
    std::vector<std::optional<Download>> downloads(32);
    std::vector<std::thread> clients;
    for (auto& d : downloads) clients.emplace_back([&] { d.emplace(server->port(), target).read_to_end(); });
    for (auto& c : clients) c.join();
    for (auto const& d : downloads) {
        EXPECT_EQ(d->received(), size);
        // The limit below is 16 MiB (16 × 1024 KiB), a quarter of one file, while 2 GiB in total
        // is sent.
        EXPECT_TRUE(d->intact());
    }
    // 2 GiB went out; the server's peak grew by a small fraction of one file at most.
    EXPECT_LT(peak_resident_kib(server->pid()) - before, 16 * 1024) << "before: " << before << " KiB";
}

TEST_F(Media, CtrlCLetsASlowDownloadFinishIntact)
{
    std::uint64_t const size = 64ull << 20;
    tree.file("big.mp4", pattern_bytes(size));
    auto const catalog = api->create_catalog(tree.root());
    std::string const target = ApiSession::media_path(catalog, "big.mp4");
    bool signalled = false;
    bool refused_during_drain = false;
    Download slow(server->port(), target, "", 1 << 16);
    // Reading stops when read returns 0 or less.
    while (slow.read() > 0) {
        std::uint64_t const received = slow.received();
        // SIGINT is sent once, after at least 4 MiB has arrived, so most of the file is still to
        // come during the drain.
        if (!signalled && received >= (4u << 20)) {
            signalled = true;
            kill(server->pid(), SIGINT);
            // eventually keeps trying fresh connections until one fails, showing the listener
            // closed while this download goes on.
            refused_during_drain = eventually([&] {
                try {
                    HttpClient probe(server->port());
                    return false;
                } catch (std::exception const&) {
                    return true;
                }
            });
        }
        // A slow reader: the server must wait for it, not drop it.
        if (received % (8u << 20) < (1u << 16)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(refused_during_drain);
    EXPECT_EQ(slow.received(), size);
    EXPECT_TRUE(slow.intact());
    // After the drain the server exits on its own with status 0.
    EXPECT_EQ(server->wait(), 0);
    // The process has already been waited for, so TearDown must not stop it again.
    server.reset();
}

}  // namespace
}  // namespace orvessa::testing
