// The catalog endpoints through the router, in process, over real folders.
#include "core/catalog_registry.hpp"
#include "support/app_runner.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace orvessa {
namespace {

using boost::beast::http::verb;
using testing::AppRunner;
using testing::TempTree;

// Fixture pairing a temporary folder tree with an in-process app; its helpers post to
// /api/catalogs and read the JSON reply.
class Catalogs : public ::testing::Test {
protected:
    // Registers the path, existing or not, and returns its id; the failure cases rely on missing
    // paths and files getting ids too.
    std::string directory_id(std::filesystem::path const& path) { return runner.state().directory(path)->id; }

    // Builds a POST to /api/catalogs with the given content type; prepare_payload sets the length
    // to match the body.
    http::Response create(std::string const& body, std::string_view type = "application/json")
    {
        auto request = runner.request(verb::post, "/api/catalogs", {{"content-type", type}});
        request.body() = body;
        request.prepare_payload();
        return runner.handle(std::move(request));
    }

    // Writes the request JSON by hand, always with recursive present.
    http::Response create_for(std::filesystem::path const& path, bool recursive = false)
    {
        return create(R"({"directoryId":")" + directory_id(path) + R"(","recursive":)" +
                      (recursive ? "true" : "false") + "}");
    }

    static boost::json::object json(http::Response const& response)
    {
        return boost::json::parse(response.message.body()).as_object();
    }

    static std::string message(http::Response const& response)
    {
        return std::string(json(response).at("message").as_string());
    }

    TempTree tree;
    AppRunner runner;
};

// Only image and video files become items, sorted by name; the test checks the reply's key order
// and the exact compact text of the first item.
TEST_F(Catalogs, CreationAnswersTheSortedItemsCompactlyInOrder)
{
    tree.file("b.png");
    tree.file("a.jpg");
    tree.file("sub/c.mp4");
    tree.file("notes.txt");
    auto const flat = create_for(tree.root());
    ASSERT_EQ(flat.message.result_int(), 200u) << flat.message.body();
    EXPECT_EQ(flat.message["content-type"], "application/json");
    auto const reply = json(flat);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply.begin()->key(), "catalogId");
    EXPECT_EQ((reply.begin() + 1)->key(), "items");
    EXPECT_EQ((reply.begin() + 2)->key(), "warnings");
    auto const& items = reply.at("items").as_array();
    ASSERT_EQ(items.size(), 2u);
    std::string const first_id(items[0].at("id").as_string());
    // find("[{") + 1 is the position of the brace, so the first item's exact text must begin right
    // where the array opens.
    EXPECT_EQ(flat.message.body().find(R"({"id":")" + first_id + R"(","name":"a.jpg","kind":"image"})"),
              flat.message.body().find("[{") + 1);
    EXPECT_EQ(items[1].at("name").as_string(), "b.png");
    EXPECT_TRUE(reply.at("warnings").as_array().empty());

    // A recursive scan adds the subfolder's file under its relative name, and yields a new catalog
    // id and new item ids even for the same files.
    auto const deep = json(create_for(tree.root(), true));
    ASSERT_EQ(deep.at("items").as_array().size(), 3u);
    EXPECT_EQ(deep.at("items").as_array()[2].at("name").as_string(), "sub/c.mp4");
    EXPECT_EQ(deep.at("items").as_array()[2].at("kind").as_string(), "video");
    EXPECT_NE(deep.at("catalogId"), reply.at("catalogId"));
    EXPECT_NE(deep.at("items").as_array()[0].at("id"), items[0].at("id"));
}

// Puts awkward names in one folder and checks that the reply parses and holds each name, with
// bytes that are not UTF-8 replaced by U+FFFD. Sorting both lists makes the check ignore the
// listing order.
TEST_F(Catalogs, HostileFileNamesComeOutAsExactJson)
{
    // Names a file system allows and a careless writer of JSON would get wrong.
    std::string const fffd = "\xef\xbf\xbd";
    struct Case {
        std::string file;
        std::string shown;
    };
    std::vector<Case> const cases = {
        {"quote\".jpg", "quote\".jpg"},
        {"back\\slash.jpg", "back\\slash.jpg"},
        {"tab\tnew\nline\r.jpg", "tab\tnew\nline\r.jpg"},
        {"bell\x07"
         "esc\x1b.jpg",
         "bell\x07"
         "esc\x1b.jpg"},
        {"sep\xe2\x80\xa8par\xe2\x80\xa9.jpg", "sep\xe2\x80\xa8par\xe2\x80\xa9.jpg"},
        {"latin1 caf\xe9.jpg", "latin1 caf" + fffd + ".jpg"},
        {"cut \xe2\x82.jpg", "cut " + fffd + ".jpg"},
        {"<script>&amp;.jpg", "<script>&amp;.jpg"},
        {"{\"id\":\"x\"}.jpg", "{\"id\":\"x\"}.jpg"},
    };
    for (auto const& c : cases) tree.file("hostile/" + c.file);
    auto const created = create_for(tree.path("hostile"));
    ASSERT_EQ(created.message.result_int(), 200u) << created.message.body();
    boost::json::error_code ec;
    auto const reply = boost::json::parse(created.message.body(), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::vector<std::string> names;
    for (auto const& item : reply.at("items").as_array()) {
        // Each item has exactly its three members, whatever its name holds.
        ASSERT_EQ(item.as_object().size(), 3u);
        names.emplace_back(item.at("name").as_string());
    }
    std::vector<std::string> expected;
    for (auto const& c : cases) expected.push_back(c.shown);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// A catalog with no items is still created and answers heartbeats. Once it is deleted its
// heartbeat is a 404, while delete stays 204 for an id that was deleted or never known.
TEST_F(Catalogs, FolderWithoutMediaIsAnEmptyCatalogThatLives)
{
    tree.file("readme.txt");
    auto const reply = json(create_for(tree.root()));
    EXPECT_TRUE(reply.at("items").as_array().empty());
    std::string const id(reply.at("catalogId").as_string());
    EXPECT_EQ(runner.handle(runner.request(verb::post, "/api/catalogs/" + id + "/heartbeat")).message.result_int(),
              204u);
    EXPECT_EQ(runner.handle(runner.request(verb::delete_, "/api/catalogs/" + id)).message.result_int(), 204u);
    auto const after = runner.handle(runner.request(verb::post, "/api/catalogs/" + id + "/heartbeat"));
    EXPECT_EQ(after.message.result_int(), 404u);
    EXPECT_EQ(message(after), "Slideshow expired. Choose the folder again.");
    EXPECT_EQ(runner.handle(runner.request(verb::delete_, "/api/catalogs/" + id)).message.result_int(), 204u);
    EXPECT_EQ(runner.handle(runner.request(verb::delete_, "/api/catalogs/unknown")).message.result_int(), 204u);
}

// Every request is sent while the array is built, all against one runner; the loop then checks
// each status and the start of each message.
TEST_F(Catalogs, FailuresAnswerTheirExactMessages)
{
    tree.file("x.jpg");
    struct Case {
        std::string what;
        http::Response response;
        unsigned status;
        std::string message_start;
    };
    std::string const known = directory_id(tree.root());
    // The id of a path under the tree that does not exist.
    std::string const missing = directory_id(tree.path("gone"));
    std::filesystem::path const file = tree.file("file.jpg");
    std::string const not_folder = directory_id(file);
    Case const cases[] = {
        {"no json content type", create(R"({"directoryId":")" + known + "\"}", "text/plain"), 400,
         "Expected request with `Content-Type: application/json`"},
        {"not json", create("{"), 400, "Failed to parse the request body as JSON: "},
        {"wrong shape", create(R"({"directoryId":1})"), 400,
         "Failed to deserialize the JSON body into the target type: "},
        {"unknown directory", create(R"({"directoryId":"00000000000040008000000000000000"})"), 404,
         "Unknown directory. Choose the folder again."},
        {"missing folder", create(R"({"directoryId":")" + missing + "\"}"), 400,
         "Cannot access this folder: No such file or directory. Choose an accessible folder."},
        {"a file", create(R"({"directoryId":")" + not_folder + "\"}"), 400,
         "Cannot access this folder: Not a directory. Choose an accessible folder."},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.response.message.result_int(), c.status) << c.what;
        EXPECT_TRUE(message(c.response).starts_with(c.message_start)) << c.what << ": " << message(c.response);
    }
    // Here the body fails to buffer, and the message is the fixed phrase followed by the given
    // failure text.
    auto const too_long = runner.handle(
        runner.request(verb::post, "/api/catalogs", {{"content-type", "application/json"}}), "length limit exceeded");
    EXPECT_EQ(message(too_long), "Failed to buffer the request body: length limit exceeded");
    // No failed request leaves a catalog behind.
    EXPECT_EQ(runner.state().catalogs().size(), 0u);
}

TEST_F(Catalogs, CapacityIsCheckedAfterTheScan)
{
    tree.file("x.jpg");
    // Sixteen catalogs fill the limit, so the seventeenth is refused with 429.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(create_for(tree.root()).message.result_int(), 200u);
    auto const full = create_for(tree.root());
    EXPECT_EQ(full.message.result_int(), 429u);
    EXPECT_EQ(message(full), "Too many active slideshows. Close unused tabs and retry.");
    // A folder that fails to open reports that failure, not the capacity: the open and the
    // scan come before the check.
    auto const missing = create_for(tree.path("gone"));
    EXPECT_EQ(missing.message.result_int(), 400u);
}

// Six threads make five requests each, 30 in all. Exactly 16 must succeed and the other 14 meet
// the limit, so no two creations both pass the limit check when one slot is left.
TEST_F(Catalogs, ConcurrentCreationsNeverExceedSixteen)
{
    tree.file("x.jpg");
    std::string const body = R"({"directoryId":")" + directory_id(tree.root()) + "\"}";
    std::vector<std::thread> threads;
    // Atomic counters, since all six threads increment them.
    std::atomic<int> ok{0}, full{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                unsigned const status = create(body).message.result_int();
                (status == 200 ? ok : full)++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 16);
    EXPECT_EQ(full, 14);
    EXPECT_EQ(runner.state().catalogs().size(), 16u);
}

TEST_F(Catalogs, EveryDescriptorIsReleasedOnceCatalogsAreGone)
{
    tree.file("x.jpg");
    tree.file("sub/y.jpg");
    // Counted before any catalog exists, so the final equality also shows that the failed
    // creations for missing and unknown folders hold nothing open.
    std::size_t const before = testing::open_file_handles();
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        // Alternates flat and recursive scans, and after each adds two creations that fail and
        // must not leak handles.
        auto const created = create_for(tree.root(), i % 2 == 0);
        ids.emplace_back(json(created).at("catalogId").as_string());
        create_for(tree.path("gone"));
        create(R"({"directoryId":"nope"})");
    }
    EXPECT_GT(testing::open_file_handles(), before);  // each catalog holds its folder open
    // Deleting every catalog must bring the count back to exactly where it started.
    for (auto const& id : ids) runner.handle(runner.request(verb::delete_, "/api/catalogs/" + id));
    EXPECT_EQ(testing::open_file_handles(), before);
}

}  // namespace
}  // namespace orvessa
