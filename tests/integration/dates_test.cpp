// Item details and dates slices through the real server: exact replies, the guard, every
// failure with its message, and files replaced by links, folders and FIFOs after the scan.
#include "support/api_session.hpp"
#include "support/media_files.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvessa::testing {
namespace {

namespace fs = std::filesystem;

// 2001-02-03T04:05:06Z
constexpr time_t february_3_2001 = 981'173'106;

// Sets both the access and the modification time of `path` to `seconds`; AT_SYMLINK_NOFOLLOW would
// change a link itself rather than its target. An ASSERT inside a void helper returns only from
// the helper, so the calling test carries on after a failure here.
void set_modified(fs::path const& path, time_t seconds)
{
    // The first entry is the access time and the second the modification time; zero nanoseconds
    // keep the reported "modified" value on a whole second, as in "2001-02-03T04:05:06Z".
    timespec const times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Builds a JPEG with one TIFF block carrying the original date and, when given, its offset.
// Without an offset the expected "taken" has no zone suffix, as the phone.jpg case shows.
std::string camera_jpeg(std::string const& original, std::optional<std::string> offset = std::nullopt)
{
    ExifFields fields;
    fields.original = original;
    fields.offset_original = std::move(offset);
    return jpeg_file({tiff_block(fields)});
}

// The creation time is given in Unix seconds and shifted by mp4_epoch_offset into the count the
// container holds; for 1'563'127'391 the server reports "2019-07-14T18:03:11Z". movie_first is
// passed through to mp4_file unchanged.
std::string clip_mp4(std::uint64_t unix_seconds, bool movie_first)
{
    return mp4_file({mp4_epoch_offset + unix_seconds, 0, movie_first});
}

// Each test gets its own server process and API session. The tree member is built before SetUp
// runs, so files can be written there before any catalog is created.
class Dates : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>();
        api = std::make_unique<ApiSession>(server->port());
    }
    // A SIGINT must end the server with exit status 0 after every test, including those whose
    // requests were refused.
    void TearDown() override { EXPECT_EQ(server->stop(SIGINT), 0); }

    // Leaving with_token false sends no token header at all, which the guard checks use to expect
    // 403.
    HttpReply get(std::string const& target, bool with_token = true)
    {
        std::vector<std::string> headers;
        if (with_token) headers.push_back(api->token_header());
        return http_request(server->port(), "GET", target, headers);
    }

    static std::string catalog_id(boost::json::object const& catalog)
    {
        return std::string(catalog.at("catalogId").as_string());
    }

    // /api/catalogs/{catalog}/items/{item} for the item of that name.
    static std::string details_path(boost::json::object const& catalog, std::string const& name)
    {
        // Items are addressed by the identifier that ends their media path, never by file name,
        // which is why a request for "/items/a.jpg" is answered 404.
        std::string const media = ApiSession::media_path(catalog, name);
        return "/api/catalogs/" + catalog_id(catalog) + "/items/" + media.substr(media.rfind('/') + 1);
    }

    // The query is appended as given, so tests can send missing, repeated or malformed parameters.
    static std::string dates_path(boost::json::object const& catalog, std::string const& query)
    {
        return "/api/catalogs/" + catalog_id(catalog) + "/dates?" + query;
    }

    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(Dates, DetailsSayWhenWhereFromHowLargeAndWhenChanged)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string taken, source;
    };
    // Dates come from EXIF (keeping an offset when there is one), from the movie header (in UTC,
    // hence "Z"), or, for a JPEG without EXIF and for a PNG, from the file's modification time
    // with source "file".
    Case const cases[] = {
        {"camera.jpg", camera_jpeg("2019:07:14 18:03:11", "+02:00"), "2019-07-14T18:03:11+02:00", "exif"},
        {"phone.jpg", camera_jpeg("2019:07:14 18:03:11"), "2019-07-14T18:03:11", "exif"},
        {"clip.mp4", clip_mp4(1'563'127'391, false), "2019-07-14T18:03:11Z", "movie"},
        {"plain.jpg", jpeg_file({}), "2001-02-03T04:05:06Z", "file"},
        {"drawing.png", std::string("\x89PNG\r\n\x1a\n", 8), "2001-02-03T04:05:06Z", "file"},
    };
    // Every file gets the same known modification time before the scan, so "modified" is fixed in
    // each expected body.
    for (auto const& c : cases) set_modified(tree.file(c.name, c.bytes), february_3_2001);
    auto const catalog = api->create_catalog(tree.root());
    for (auto const& c : cases) {
        HttpReply const reply = get(details_path(catalog, c.name));
        ASSERT_EQ(reply.status, 200u) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        // The body is compared as one exact string, so key order (taken, source, modified, size)
        // and formatting are checked as well; size is the file's byte count, for example 8 for
        // drawing.png.
        EXPECT_EQ(reply.body, R"({"taken":")" + c.taken + R"(","source":")" + c.source +
                                  R"(","modified":"2001-02-03T04:05:06Z","size":)" + std::to_string(c.bytes.size()) +
                                  "}")
            << c.name;
    }
    // A file changed after the scan is described as it is now.
    tree.file("camera.jpg", camera_jpeg("2020:01:01 00:00:00"));
    // One minute after 04:05:06 gives the "04:06:06Z" expected below, showing that modified, taken
    // and size are read from the file as it is now, not from the scan.
    set_modified(tree.path("camera.jpg"), february_3_2001 + 60);
    EXPECT_EQ(get(details_path(catalog, "camera.jpg")).body,
              R"({"taken":"2020-01-01T00:00:00","source":"exif","modified":"2001-02-03T04:06:06Z","size":)" +
                  std::to_string(camera_jpeg("2020:01:01 00:00:00").size()) + "}");
}

TEST_F(Dates, SlicesFollowTheCatalogOrderWhateverTheNames)
{
    // Names that mean something in URLs, JSON and shells; the page only ever sends identifiers.
    std::vector<std::pair<std::string, std::string>> files = {
        {"#1 &x=1;y.jpg", camera_jpeg("2010:01:01 10:00:00")},
        {"100% .mp4", clip_mp4(1'000'000'000, true)},
        {"sub/..%2f..png", ""},
        {"%2e%2e.jpg", camera_jpeg("2011:11:11 11:11:11", "-01:00")},
        {"\xc3\xa9t\xc3\xa9.jpg", jpeg_file({})},
    };
    // Characters that Windows does not allow in names.
    if (!under_wine()) files.push_back({"say \"cheese\"?\\.jpg", camera_jpeg("2013:03:03 03:03:03")});
    // Every file, including the empty one in a subfolder, gets the same time, so only catalog
    // order can tell the entries apart.
    for (auto const& [name, bytes] : files) set_modified(tree.file(name, bytes), february_3_2001);
    auto const catalog = api->create_catalog(tree.root(), true);
    auto const& items = catalog.at("items").as_array();
    // Equal counts show that every awkward name was catalogued rather than skipped.
    ASSERT_EQ(items.size(), files.size());

    // Each entry is what the item's details say, in the catalog's order.
    std::vector<std::string> entries;
    // Each expected entry is rebuilt from that item's own details, fetched by id, so the expected
    // slices follow the catalog's order whatever the names sort as.
    for (auto const& item : items) {
        std::string const name(item.at("name").as_string());
        auto const details = boost::json::parse(
            get("/api/catalogs/" + catalog_id(catalog) + "/items/" + std::string(item.at("id").as_string())).body);
        entries.push_back(R"({"taken":)" + boost::json::serialize(details.at("taken")) + R"(,"source":)" +
                          boost::json::serialize(details.at("source")) + "}");
    }
    // The slice is cut at the end of the entries: with five entries, start 3 and count 2000 give
    // entries 3 and 4, while start 99 gives an empty "dates" array.
    auto const slice = [&](std::size_t first, std::size_t count) {
        std::string body = R"({"dates":[)";
        for (std::size_t i = first; i < std::min(entries.size(), first + count); ++i) {
            // A comma goes before every entry except the first of the slice.
            if (i > first) body += ',';
            body += entries[i];
        }
        return body + "]}";
    };
    struct Case {
        std::size_t start, count;
    };
    // The cases cover the whole list, one item, a middle run, a tail and a start past the end;
    // start 5 yields the last entry when six files exist and nothing when only five do.
    for (Case const c :
         {Case{0, 2000}, Case{0, 1}, Case{1, 3}, Case{3, 2000}, Case{4, 1}, Case{5, 1}, Case{99, 2000}}) {
        std::string const query = "start=" + std::to_string(c.start) + "&count=" + std::to_string(c.count);
        HttpReply const reply = get(dates_path(catalog, query));
        ASSERT_EQ(reply.status, 200u) << query << ": " << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, slice(c.start, c.count)) << query;
    }
    // The first entry in catalog order must come from EXIF, so the comparisons above are not all
    // between entries that carry no date.
    EXPECT_NE(entries[0].find(R"("source":"exif")"), std::string::npos);
}

TEST_F(Dates, GuardAndFailuresAnswerAsTheMediaEndpointDoes)
{
    tree.file("a.jpg", camera_jpeg("2019:07:14 18:03:11"));
    auto const catalog = api->create_catalog(tree.root());
    std::string const details = details_path(catalog, "a.jpg");
    std::string const dates = dates_path(catalog, "start=0&count=10");
    // An identifier that names no catalog of this server.
    std::string const no_catalog = "/api/catalogs/00000000000040008000000000000000";
    std::string const expired = "Slideshow expired. Choose the folder again.";
    std::string const start_text = "Give start as a whole number of 0 or more: the position of the first item.";
    std::string const count_text = "Give count as a whole number from 1 to 2000: how many items to read.";
    std::string const base = "/api/catalogs/" + catalog_id(catalog);
    struct Case {
        std::string target;
        unsigned status;
        std::string message;  // of the JSON error body; empty for none
    };
    // Start is checked before count: "/dates" and "?count=5" both give the start message. Count
    // must lie between 1 and 2000, and a name or an encoded path in place of an item id is only an
    // unknown item.
    Case const cases[] = {
        {no_catalog + "/items/x", 404, expired},
        {no_catalog + "/dates?start=0&count=1", 404, expired},
        {base + "/items/x", 404, "Unknown media item."},
        {base + "/items/..%2F..%2Fetc%2Fpasswd", 404, "Unknown media item."},
        {base + "/items/a.jpg", 404, "Unknown media item."},
        {base + "/dates", 400, start_text},
        {base + "/dates?count=5", 400, start_text},
        {base + "/dates?start=-1&count=5", 400, start_text},
        {base + "/dates?start=0", 400, count_text},
        {base + "/dates?start=0&count=0", 400, count_text},
        {base + "/dates?start=0&count=2001", 400, count_text},
        {base + "/dates?start=0&count=ten", 400, count_text},
        {base + "/dates?start=0&count=1&count=2", 400, "Give start and count once each."},
        {base + "/dates/", 404, "Unknown endpoint."},
        {base + "/items/", 404, "Unknown endpoint."},
        {base + "/items/%ff", 400, ""},
    };
    for (auto const& c : cases) {
        HttpReply const reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target << ": " << reply.body;
        // The "%ff" case gives 400 with a body whose message is not checked.
        if (!c.message.empty()) {
            EXPECT_EQ(json_message(reply), c.message) << c.target;
        }
        // Every refusal, whether 404 or 400, also carries "cache-control: no-store".
        EXPECT_EQ(reply.header("cache-control"), "no-store") << c.target;
    }

    // Like every API route, both need the token; and both only read.
    for (std::string const& target : {details, dates}) {
        HttpReply const refused = get(target, false);
        EXPECT_EQ(refused.status, 403u) << target;
        EXPECT_EQ(refused.body, R"({"code":"forbidden","message":"Open the app from its printed local URL."})");
        // A token of the right length but the wrong value is refused like a missing one.
        EXPECT_EQ(http_request(server->port(), "GET", target, {"X-Orvessa-Token: " + std::string(32, '0')}).status,
                  403u);
        HttpReply const posted = http_request(server->port(), "POST", target, {api->token_header()});
        EXPECT_EQ(posted.status, 405u) << target;
        // Both routes answer POST with 405 and list GET and HEAD as the only methods they allow.
        EXPECT_EQ(posted.header("allow"), "GET, HEAD") << target;
        // The same target still answers 200 with the token, so the refusals above came from the
        // guard and the method check, not from a broken route.
        EXPECT_EQ(get(target).status, 200u) << target;
    }
}

TEST_F(Dates, LinksFoldersAndFifosPlantedAfterTheScanAreNeverRead)
{
    if (under_wine()) {
        GTEST_SKIP() << "Wine shows a host's links as what they point to, and FIFOs as regular files";
    }
    // A second tree, older by twenty years, whose "1999" dates would show up in a reply if any
    // link were followed.
    TempTree secrets;
    secrets.file("secret.jpg", camera_jpeg("1999:09:09 09:09:09"));
    secrets.file("dir/b.jpg", camera_jpeg("1999:09:09 09:09:09"));
    tree.file("a.jpg", camera_jpeg("2019:07:14 18:03:11"));
    tree.file("dir/b.jpg", camera_jpeg("2019:07:14 18:03:11"));
    tree.file("c.jpg", camera_jpeg("2019:07:14 18:03:11"));
    tree.file("d.mp4", clip_mp4(1'563'127'391, true));
    tree.file("e.jpg", camera_jpeg("2012:12:12 12:12:12"));
    // The catalog is made first; each change below replaces a scanned path with something the
    // server must not read.
    auto const catalog = api->create_catalog(tree.root(), true);
    // a.jpg becomes a link to a file, dir becomes a link to a folder (the real one moved to
    // dir-old), c.jpg becomes a folder and d.mp4 becomes a FIFO.
    fs::remove(tree.path("a.jpg"));
    fs::create_symlink(secrets.path("secret.jpg"), tree.path("a.jpg"));
    fs::rename(tree.path("dir"), tree.path("dir-old"));
    fs::create_symlink(secrets.path("dir"), tree.path("dir"));
    fs::remove(tree.path("c.jpg"));
    fs::create_directory(tree.path("c.jpg"));
    fs::remove(tree.path("d.mp4"));
    tree.fifo("d.mp4");

    auto const started = std::chrono::steady_clock::now();
    // All four replacements are refused with the same 404 message, whatever took the file's place.
    for (std::string name : {"a.jpg", "dir/b.jpg", "c.jpg", "d.mp4"}) {
        HttpReply const reply = get(details_path(catalog, name));
        EXPECT_EQ(reply.status, 404u) << name;
        EXPECT_EQ(json_message(reply), "Media is missing, inaccessible or has become a symbolic link.") << name;
    }
    // Of the catalog's items only e.jpg can still be read.
    std::string expected = R"({"dates":[)";
    // The expected slice follows catalog order: each replaced item reads as null taken and source,
    // and only e.jpg keeps its EXIF date.
    for (auto const& item : catalog.at("items").as_array()) {
        // The list opens with '[', so a comma is added only once an entry has already closed with
        // '}'.
        if (expected.back() == '}') expected += ',';
        expected += item.at("name").as_string() == "e.jpg" ? R"({"taken":"2012-12-12T12:12:12","source":"exif"})"
                                                           : R"({"taken":null,"source":null})";
    }
    HttpReply const slice = get(dates_path(catalog, "start=0&count=2000"));
    EXPECT_EQ(slice.status, 200u);
    EXPECT_EQ(slice.body, expected + "]}");
    // No date from the second tree appears anywhere in the slice.
    EXPECT_EQ(slice.body.find("1999"), std::string::npos);
    // A FIFO is refused by its type before it is opened, so nothing waits for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvessa::testing
