// Shared state under threads, in process, over real folders: catalog creations racing
// expiry and deletion, media requests racing the deletion of their catalog, listings racing
// direct registrations. Built with ThreadSanitizer by the test command (label "race").
#include "core/catalog_registry.hpp"
#include "http/router.hpp"
#include "platform/paths.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace orvessa {
namespace {

using boost::beast::http::verb;
using testing::TempTree;
namespace fs = std::filesystem;

// The same number goes to AppState::create and into each request's host header, so the two agree.
constexpr std::uint16_t port = 4173;

// Content starts with the name and is padded with 3000 dots. For example, content_of("a.jpg") is
// 3014 bytes: 9 for "bytes of ", 5 for the name and 3000 dots.
std::string content_of(std::string const& name) { return "bytes of " + name + std::string(3000, '.'); }

// The router over a real tree, with a clock the test can push forward, driven from any
// number of threads at once (each request on its own io_context).
class Harness {
public:
    // The clock lambda captures this and reads offset_. That works only because pool_ and offset_
    // are declared before app_, so they are built before the router is created.
    explicit Harness(fs::path const& start)
        : app_(http::make_router(AppState::create(start, port, pool_, [this] {
              // Adds the pushed-forward seconds to the real steady clock. After two advance(1801s)
              // calls, the router sees now + 3602 s.
              return std::chrono::steady_clock::now() + std::chrono::seconds(offset_.load());
          })))
    {
    }
    // The destructor body runs before any member is destroyed. So all pool work has finished
    // before app_ and the clock it calls go away.
    ~Harness() { pool_.join(); }

    AppState const& state() const { return app_.state(); }
    // The add is atomic, so the clock thread can push time while request threads read the offset
    // without a lock.
    void advance(std::chrono::seconds by) { offset_ += by.count(); }

    // Builds an HTTP/1.1 request (version 11) carrying the server's own token. It then runs the
    // router's coroutine to completion and returns the response.
    http::Response handle(verb method, std::string const& target, std::string const& body = {},
                          std::string const& range = {})
    {
        http::Request request{method, target, 11};
        request.set("host", "127.0.0.1:" + std::to_string(port));
        request.set("x-orvessa-token", state().token());
        if (!range.empty()) request.set("range", range);
        if (!body.empty()) {
            request.set("content-type", "application/json");
            request.body() = body;
            // prepare_payload sets content-length from the body just assigned.
            request.prepare_payload();
        }
        // A private io_context per call lets any number of threads call handle at once. io.run()
        // returns once the coroutine ends.
        boost::asio::io_context io;
        std::optional<http::Response> response;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { response = co_await app_.handle(request, std::nullopt); },
            [](std::exception_ptr e) {
                // An exception from the handler leaves io.run() and fails the calling thread,
                // rather than leaving response empty.
                if (e) std::rethrow_exception(e);
            });
        io.run();
        // response is always set when run() returns normally, because any failure has been
        // rethrown above.
        return std::move(*response);
    }

    // A created catalog: its identifier and its items by name.
    struct Created {
        std::string id;
        std::map<std::string, std::string> items;  // name → item identifier
    };
    // Returns nullopt when the folder cannot be registered or the server refuses. Only 429 is
    // accepted as a refusal; any other non-200 status fails the test but still yields nullopt.
    std::optional<Created> create(fs::path const& folder)
    {
        auto const directory = state().directory(folder);
        if (!directory) return std::nullopt;
        // The body is {"directoryId":"<id>"} for the folder's registered identifier.
        auto const response = handle(verb::post, "/api/catalogs", R"({"directoryId":")" + directory->id + "\"}");
        if (response.message.result_int() != 200) {
            EXPECT_EQ(response.message.result_int(), 429u) << response.message.body();
            return std::nullopt;
        }
        auto const reply = boost::json::parse(response.message.body()).as_object();
        Created created{std::string(reply.at("catalogId").as_string()), {}};
        for (auto const& item : reply.at("items").as_array()) {
            created.items.emplace(item.at("name").as_string(), item.at("id").as_string());
        }
        return created;
    }

private:
    // Four worker threads handed to AppState::create. They are joined in the destructor.
    boost::asio::thread_pool pool_{4};
    // Seconds added to the real clock. It is atomic because the clock thread writes it while
    // request threads read it.
    std::atomic<std::int64_t> offset_{0};
    http::Router app_;
};

// Reads the message field of a JSON error body. It throws if the body is not such an object.
std::string message_of(http::Response const& response)
{
    return std::string(boost::json::parse(response.message.body()).as_object().at("message").as_string());
}

// What a media response would send: its status and its bytes.
std::pair<unsigned, std::string> served(http::Response const& response)
{
    // Small files come inline in the message; larger ones as a file range to send.
    std::string bytes = response.message.body();
    // Reads exactly the range's length at its offset. A failed or short read becomes "short read",
    // which no content_of result equals, so the caller's comparison fails.
    if (response.file) {
        bytes.resize(static_cast<std::size_t>(response.file->length));
        auto const n = response.file->file.read_at(response.file->offset, std::as_writable_bytes(std::span(bytes)));
        if (!n || *n != bytes.size()) bytes = "short read";
    }
    return {response.message.result_int(), bytes};
}

class Races : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (std::string name : {"a.jpg", "b.png", "c.mp4"}) tree.file(name, content_of(name));
        // Counted after the files exist and before any Harness. Every handle the server opens must
        // be closed again to match this number.
        descriptors_before = testing::open_file_handles();
    }

    TempTree tree;
    std::size_t descriptors_before = 0;
};

TEST_F(Races, CreationsRaceExpiryAndDeletion)
{
    // Holds the count taken while the Harness lives, so it can be compared after the Harness and
    // its pool are gone.
    std::set<std::size_t> descriptor_counts;
    {
        Harness harness(tree.root());
        std::atomic<bool> done{false};
        std::atomic<int> created{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Seeded by thread index, so each thread draws the same deletion choices on every
                // run.
                std::mt19937 random(static_cast<unsigned>(t));
                for (int i = 0; i < 100; ++i) {
                    auto const catalog = harness.create(tree.root());
                    // The registry never exceeds its limit, even with four threads creating at
                    // once.
                    EXPECT_LE(harness.state().catalogs().size(), CatalogRegistry::limit);
                    if (!catalog) continue;
                    ++created;
                    std::string const media = "/media/" + catalog->id + "/" + catalog->items.at("b.png");
                    auto const [status, bytes] = served(harness.handle(verb::get, media));
                    // Expiry may have taken the catalog already; otherwise the bytes are whole.
                    EXPECT_TRUE((status == 200 && bytes == content_of("b.png")) || status == 404) << status;
                    // This thread deletes its catalog only after the heartbeat, so a 404 here can
                    // only come from expiry.
                    unsigned const beat =
                        harness.handle(verb::post, "/api/catalogs/" + catalog->id + "/heartbeat").message.result_int();
                    EXPECT_TRUE(beat == 204 || beat == 404) << beat;
                    // About half the catalogs are deleted here; the rest are left for expiry to
                    // remove.
                    if (random() % 2 == 0) {
                        EXPECT_EQ(harness.handle(verb::delete_, "/api/catalogs/" + catalog->id).message.result_int(),
                                  204u);
                    }
                }
            });
        }
        // Every catalog ages past its expiry again and again while the others work.
        std::thread clock([&] {
            while (!done) {
                harness.advance(std::chrono::seconds(1801));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (auto& thread : threads) thread.join();
        done = true;
        clock.join();
        // Four threads make 400 attempts; more than 16 must succeed despite the limit and expiry.
        EXPECT_GT(created, 16);

        // Once all have expired, the next purge closes every folder handle.
        harness.advance(std::chrono::seconds(1801));
        // The heartbeat for an id that never existed only serves to let the router purge. 404 is
        // its answer.
        EXPECT_EQ(harness.handle(verb::post, "/api/catalogs/unknown/heartbeat").message.result_int(), 404u);
        EXPECT_EQ(harness.state().catalogs().size(), 0u);
        descriptor_counts.insert(testing::open_file_handles());
    }
    // The set holds one count, which must equal the count from before the Harness.
    EXPECT_EQ(descriptor_counts, std::set<std::size_t>{descriptors_before});
}

TEST_F(Races, MediaRequestsRaceTheDeletionOfTheirCatalog)
{
    Harness harness(tree.root());
    std::mutex mutex;
    // Readers read current and the main thread replaces it, always under mutex.
    auto current = harness.create(tree.root());
    ASSERT_TRUE(current);
    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, expired{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            std::vector<std::string> const names{"a.jpg", "b.png", "c.mp4"};
            // Each reader makes at least 50 requests even if done is set early, and never more
            // than 5000.
            for (int i = 0; (!done || i < 50) && i < 5000; ++i) {
                // Offsetting by t makes the three readers ask for different files at the same
                // step.
                std::string const& name = names[static_cast<std::size_t>(i + t) % names.size()];
                std::string target;
                {
                    std::lock_guard lock(mutex);
                    // Built under the lock, so id and item come from one catalog. The request
                    // itself runs unlocked and may meet a catalog being deleted.
                    target = "/media/" + current->id + "/" + current->items.at(name);
                }
                // Odd steps ask for bytes 5 to 20, and steps with i % 5 == 4 use HEAD. For
                // example, i = 9 is a ranged HEAD.
                bool const ranged = i % 2 == 1;
                auto const response =
                    harness.handle(i % 5 == 4 ? verb::head : verb::get, target, {}, ranged ? "bytes=5-20" : "");
                auto const [status, bytes] = served(response);
                if (status == 404) {
                    // A catalog deleted under a request answers with exactly this text.
                    EXPECT_EQ(message_of(response), "Slideshow expired. Choose the folder again.");
                    ++expired;
                    continue;
                }
                ++whole;
                // The range 5-20 is inclusive: 16 bytes starting at offset 5.
                std::string const expected = ranged ? content_of(name).substr(5, 16) : content_of(name);
                EXPECT_EQ(status, ranged ? 206u : 200u);
                // Only bytes sent as a file range are compared; inline and HEAD answers are
                // checked by content-length alone.
                if (response.file) {
                    EXPECT_EQ(bytes, expected) << name;
                }
                // Holds for HEAD too, whose header announces the length without a body.
                EXPECT_EQ(response.message["content-length"], std::to_string(expected.size()));
            }
        });
    }
    // Replaces the catalog again and again as the page does: the new one is made, then the
    // old one deleted while requests for it may still be under way.
    for (int i = 0; i < 200; ++i) {
        auto next = harness.create(tree.root());
        ASSERT_TRUE(next);
        std::string old_id;
        {
            std::lock_guard lock(mutex);
            // The old id is taken and the new catalog installed in one locked step, so no reader
            // pairs the old id with new items.
            old_id = std::exchange(current->id, next->id);
            current = std::move(next);
        }
        // Deleted after the swap, so readers may still hold targets of the old catalog. Its status
        // is not checked.
        harness.handle(verb::delete_, "/api/catalogs/" + old_id);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    // At least one whole answer is required; the expired count is printed on failure.
    EXPECT_GT(whole, 0) << expired;
    harness.handle(verb::delete_, "/api/catalogs/" + current->id);
    // Handles may close after the delete returns, so this polls with eventually instead of
    // checking once.
    EXPECT_TRUE(testing::eventually([&] { return testing::open_file_handles() == descriptors_before; }));
}

TEST_F(Races, ListingsRaceRegistrationsAndAgreeOnIdentifiers)
{
    for (int i = 0; i < 40; ++i) tree.folder("sub" + std::to_string(i));
    Harness harness(tree.root());
    std::mutex mutex;
    // Maps each folder's equality key to every identifier seen for it. One identifier per key
    // means every spelling agreed.
    std::map<std::string, std::set<std::string>> ids;  // equality key → identifiers seen
    auto const seen = [&](std::string const& path, std::string const& id) {
        std::lock_guard lock(mutex);
        ids[platform::equality_key(path)].insert(id);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Two spellings of one folder.
            std::string const path = t == 0 ? tree.root().native() : tree.root().native() + "//./";
            for (int i = 0; i < 12; ++i) {
                auto const response = harness.handle(verb::get, "/api/directories?path=" + path);
                ASSERT_EQ(response.message.result_int(), 200u) << response.message.body();
                auto const listing = boost::json::parse(response.message.body()).as_object();
                // Each listing must show all 40 subfolders.
                EXPECT_EQ(listing.at("directories").as_array().size(), 40u);
                for (auto const& directory : listing.at("directories").as_array()) {
                    seen(std::string(directory.at("path").as_string()), std::string(directory.at("id").as_string()));
                }
                auto const& current = listing.at("current").as_object();
                seen(std::string(current.at("path").as_string()), std::string(current.at("id").as_string()));
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 12; ++round) {
                for (int i = 39; i >= 0; --i) {
                    // Thread 1 inserts "/./", and odd rounds add a trailing slash. For example,
                    // round 1 of thread 1 asks for root + "/./sub39/".
                    std::string const path = tree.root().native() + (t == 0 ? "/sub" : "/./sub") + std::to_string(i) +
                                             (round % 2 ? "/" : "");
                    // Registers or finds the folder while the listing threads do the same for it.
                    auto const record = harness.state().directory(path);
                    ASSERT_TRUE(record);
                    seen(path, record->id);
                    auto const found = harness.state().lookup(record->id);
                    ASSERT_TRUE(found);
                    // lookup must give back a path with the same equality key as the spelling
                    // registered.
                    EXPECT_EQ(platform::equality_key(*found), platform::equality_key(path));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 41 keys: the root and its 40 subfolders, however they were spelled.
    EXPECT_EQ(ids.size(), 41u);
    // Each key has exactly one identifier, so no folder was given two ids by the racing threads.
    for (auto const& [key, identifiers] : ids) EXPECT_EQ(identifiers.size(), 1u) << key;
}

}  // namespace
}  // namespace orvessa
