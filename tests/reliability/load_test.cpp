// Load against the real executable: a thousand kept-alive connections fetch pictures and
// ranges of a video while catalogs are made and deleted in a loop. No request may fail, the
// descriptors must come back to where they started and resident memory must stay bounded.
#include "reliability/reliability.hpp"
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <random>
#include <thread>

// g++ 12 at -O1 reads Asio's coroutine frame allocator (aligned_alloc, freed by its own
// operator delete) as a mismatched new and delete once it inlines both into a coroutine here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvessa::testing {
namespace {

namespace net = boost::asio;
namespace beast_http = boost::beast::http;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each awaited operation returns its error code in a tuple instead of throwing, so a client
// records the failure in the tally and stops rather than ending the whole run.
constexpr auto as_result = net::as_tuple(net::use_awaitable);
// 8 MiB, or 8388608 bytes: the video whose ranges the clients fetch.
constexpr std::uint64_t video_size = 8 << 20;
// 24 KiB, or 24576 bytes, per picture.
constexpr std::uint64_t picture_size = 24 << 10;
// Picture i is made from the pattern that starts at i * 7919, so the pictures differ and a wrong
// picture served for another fails the byte comparison.
constexpr unsigned pictures = 4;

// Counters shared by every client across the two threads that run the io_context, which is why
// they are atomics; the mutex guards only first_failure.
struct Tally {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> failures{0};
    std::atomic<int> connected{0};
    std::mutex mutex;
    std::string first_failure;

    void fail(std::string what)
    {
        // failures++ returns the old count, so only the caller that takes it from 0 stores its
        // message; later failures are counted but their text is dropped.
        if (failures++ == 0) {
            std::lock_guard lock(mutex);
            first_failure = std::move(what);
        }
    }
};

// Filled before any client is spawned and only read after that, so clients share it by reference.
struct Targets {
    std::uint16_t port;
    std::vector<std::string> pictures;  // media paths of picture i, made with pattern start i * 7919
    std::string video;
};

// One kept-alive connection: requests one after another until the deadline, each answer
// checked byte for byte.
net::awaitable<void> client(Targets const& targets, Clock::time_point deadline, Tally& tally, unsigned seed)
{
    tcp::socket socket(co_await net::this_coro::executor);
    auto [connect_error] = co_await socket.async_connect({net::ip::address_v4::loopback(), targets.port}, as_result);
    if (connect_error) {
        tally.fail("connect: " + connect_error.message());
        co_return;
    }
    ++tally.connected;
    std::mt19937 random(seed);
    boost::beast::flat_buffer buffer;
    std::string const host = "Host: 127.0.0.1:" + std::to_string(targets.port) + "\r\n";
    // The deadline is checked only between requests, so a request started just before it is still
    // finished and checked.
    while (Clock::now() < deadline) {
        std::string request;
        unsigned expected_status = 200;
        std::uint64_t first = 0, length = picture_size, pattern_start = 0;
        // Picks a whole picture or a range of the video with equal chance.
        if (random() % 2 == 0) {
            auto const index = random() % pictures;
            pattern_start = index * 7919;
            request = "GET " + targets.pictures[index] + " HTTP/1.1\r\n" + host + "\r\n";
        } else {
            // length runs from 1 to 65536 and first stays below 8388608 - length, so the last
            // byte, first + length - 1, is inside the video. For example, length 1000 and first
            // 5000 ask for bytes=5000-5999 and expect a 206 with 1000 bytes.
            length = 1 + random() % (64 << 10);
            first = random() % (video_size - length);
            expected_status = 206;
            request = "GET " + targets.video + " HTTP/1.1\r\n" + host + "Range: bytes=" + std::to_string(first) + "-" +
                      std::to_string(first + length - 1) + "\r\n\r\n";
        }
        auto [write_error, written] = co_await net::async_write(socket, net::buffer(request), as_result);
        if (write_error) {
            tally.fail("write: " + write_error.message());
            break;
        }
        // A parser holds one message, so each response gets a new one; the flat_buffer is kept
        // across requests because bytes read past one response belong to the next.
        beast_http::response_parser<beast_http::string_body> parser;
        // 1 MiB, above the largest possible answer of 65536 bytes.
        parser.body_limit(1 << 20);
        auto [read_error, read] = co_await beast_http::async_read(socket, buffer, parser, as_result);
        if (read_error) {
            tally.fail("read: " + read_error.message());
            break;
        }
        auto const& response = parser.get();
        // The expected body comes from the same pattern the file was made from, started at the
        // file's own offset plus the first byte asked for: pattern_start with first 0 for a
        // picture, first with start 0 for the video. A reply that does not keep the connection
        // alive also fails, since the next request goes over the same connection.
        if (response.result_int() != expected_status || response.body().size() != length ||
            response.body() != pattern_bytes(length, pattern_start + first) || !response.keep_alive()) {
            tally.fail("answer " + std::to_string(response.result_int()) + " with " +
                       std::to_string(response.body().size()) + " bytes to " + request.substr(0, request.find('\r')));
            break;
        }
        ++tally.requests;
        tally.bytes += length;
    }
    boost::system::error_code ignored;
    // Errors are ignored here; the outcome of the run has already been counted.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

TEST(Load, ThousandKeptAliveConnectionsWhileCatalogsComeAndGo)
{
    // Taken from ORVESSA_LOAD_CONNECTIONS, or 1000 when it is unset or empty; 1000 connections
    // need a descriptor limit of at least 2100.
    long const connections = setting("ORVESSA_LOAD_CONNECTIONS", 1000);
    auto const duration = run_seconds();
    // Both ends of every connection live on this machine, so both processes need room.
    ASSERT_GE(raise_descriptor_limit(), static_cast<unsigned long>(connections) * 2 + 100)
        << "the hard descriptor limit (ulimit -Hn) is too low for " << connections << " connections";

    TempTree tree;
    tree.file("show/clip.mp4", pattern_bytes(video_size));
    for (unsigned i = 0; i < pictures; ++i)
        tree.file("show/" + std::to_string(i) + ".jpg", pattern_bytes(picture_size, i * 7919u));
    tree.file("churn/a.jpg");
    tree.file("churn/sub/b.png");

    ServerProcess server;
    ApiSession api(server.port());
    auto const show = api.create_catalog(tree.path("show"));
    Targets targets{server.port(), {}, ApiSession::media_path(show, "clip.mp4")};
    for (unsigned i = 0; i < pictures; ++i)
        targets.pictures.push_back(ApiSession::media_path(show, std::to_string(i) + ".jpg"));
    std::string const churn_id = api.directory_id(tree.path("churn"));
    // settled_descriptors_of waits for the count to stop changing, so connections left by the
    // setup requests above are not counted in the baseline.
    std::size_t const descriptors_before = settled_descriptors_of(server.pid());
    long const resident_before = resident_kib_of(server.pid());

    Tally tally;
    auto const deadline = Clock::now() + duration;
    // Clients are only queued here; none starts until run is called below.
    net::io_context io;
    for (long i = 0; i < connections; ++i) {
        // Seeding with i gives each connection its own repeatable mix of requests.
        net::co_spawn(io, client(targets, deadline, tally, static_cast<unsigned>(i)), net::detached);
    }

    std::atomic<bool> done{false};
    std::atomic<int> catalogs{0};
    std::atomic<int> catalog_failures{0};
    // Creates and deletes a catalog of the churn folder until the deadline. A failed creation is
    // counted and retried at once; catalogs counts every creation that succeeded, even when its
    // deletion failed.
    std::thread churn([&] {
        // One kept-alive connection, as the page has: a fresh one per request would run the
        // machine out of ephemeral ports in TIME_WAIT and measure the kernel, not the server.
        HttpClient client(server.port());
        std::string const body = R"({"directoryId":")" + churn_id + R"(","recursive":true})";
        while (Clock::now() < deadline) {
            HttpReply const created =
                client.request("POST", "/api/catalogs", {api.token_header(), "Content-Type: application/json"}, body);
            if (created.status != 200) {
                ++catalog_failures;
                continue;
            }
            std::string const id = boost::json::parse(created.body).as_object().at("catalogId").as_string().c_str();
            HttpReply const deleted = client.request("DELETE", "/api/catalogs/" + id, {api.token_header()});
            if (deleted.status != 204) ++catalog_failures;
            ++catalogs;
        }
    });
    std::size_t peak_descriptors = 0;
    long peak_resident = 0;
    // Samples every 100 ms until done is set, which happens only after the clients and the churn
    // have ended, so the peaks cover the whole load.
    std::thread watch([&] {
        while (!done) {
            peak_descriptors = std::max(peak_descriptors, descriptors_of(server.pid()));
            peak_resident = std::max(peak_resident, resident_kib_of(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Two threads run the same io_context; each run returns once no client is left, that is, once
    // every client has passed the deadline or stopped on a failure.
    std::thread second_io([&] { io.run(); });
    io.run();
    second_io.join();
    churn.join();
    // Set only after churn has joined, so the watch keeps sampling while catalogs are still being
    // made.
    done = true;
    watch.join();

    EXPECT_EQ(tally.failures, 0u) << tally.first_failure;
    EXPECT_EQ(tally.connected, connections);
    EXPECT_EQ(catalog_failures, 0);
    EXPECT_GT(catalogs, 0);
    // Every connection was served at once, not one after another.
    EXPECT_GE(peak_descriptors, descriptors_before + static_cast<std::size_t>(connections) / 2);
    // Gives the server up to 30 seconds to close its ends of the connections and return to the
    // baseline count.
    EXPECT_TRUE(
        eventually([&] { return descriptors_of(server.pid()) <= descriptors_before; }, std::chrono::seconds(30)))
        << descriptors_of(server.pid()) << " descriptors, " << descriptors_before << " before";
    // A generous bound: a few hundred KiB per connection would already be a leak.
    EXPECT_LT(peak_resident - resident_before, 256 * 1024) << "before " << resident_before << " KiB";

    // Each figure is one "[figure]" line on standard output, printed after the checks whether they
    // passed or not.
    figure("load connections", std::to_string(tally.connected.load()));
    figure("load seconds", std::to_string(duration.count()));
    figure("load requests", std::to_string(tally.requests.load()));
    figure("load MiB served", std::to_string(tally.bytes.load() >> 20));
    figure("load failed requests", std::to_string(tally.failures.load()));
    figure("load catalogs made and deleted", std::to_string(catalogs.load()));
    figure("load descriptors before/peak/after", std::to_string(descriptors_before) + "/" +
                                                     std::to_string(peak_descriptors) + "/" +
                                                     std::to_string(descriptors_of(server.pid())));
    figure("load resident KiB before/peak", std::to_string(resident_before) + "/" + std::to_string(peak_resident));
    // Stopped only after the final descriptor count above has been read from its /proc entry.
    EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace orvessa::testing
