// Windows paths end to end, against orvessa.exe under Wine: drive roots and the roots list,
// the spellings of one folder, the Windows refusals, a start folder whose name the ANSI code
// page cannot spell, and item names joined with backslashes.
#include "support/api_session.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace orvessa::testing {
namespace {

// The listing of a path sent exactly as written.
HttpReply list_raw(ApiSession& api, std::string const& query)
{
    // Sends the query with no encoding of its own and returns the reply whatever its status, so
    // the refusal test can read 400 replies that the other helpers would count as failures.
    return http_request(api.port(), "GET", "/api/directories" + query, {api.token_header()});
}

boost::json::object listing_of(ApiSession& api, std::string const& query)
{
    // On any status but 200 this records a failure and returns an empty object, so the caller's
    // later at() lookups throw and end the test instead of reading nothing.
    HttpReply const reply = list_raw(api, query);
    EXPECT_EQ(reply.status, 200u) << query << ": " << reply.body;
    if (reply.status != 200) return {};
    return boost::json::parse(reply.body).as_object();
}

boost::json::object listing_at(ApiSession& api, std::string const& path)
{
    // Percent-encoding carries backslashes, colons, spaces and non-ASCII bytes through the query
    // string unchanged.
    return listing_of(api, "?path=" + percent_encode(path));
}

std::string text(boost::json::value const& value, std::string_view member)
{
    // Both at() and as_string() throw when the member is missing or not a string, which fails the
    // test at that point.
    return std::string(value.at(member).as_string());
}

// Each test gets a fresh temporary tree and a server on a port the system chooses (port 0), with
// an ApiSession tied to that port.
class WindowsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves server null, so TearDown has nothing to stop.
        if (!under_wine()) {
            GTEST_SKIP() << "needs the Windows build under Wine (ORVESSA_UNDER_WINE=1)";
        }
        start({"--port", "0"});
    }
    void TearDown() override
    {
        if (server) {
            // Every test also checks that Ctrl+C ends the server with status 0.
            EXPECT_EQ(server->stop(SIGINT), 0);
        }
    }
    void start(std::vector<std::string> arguments)
    {
        // Stopping first lets a test restart with other arguments; the session is rebuilt after
        // the server because the new process has a new port.
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), 0);
        }
        server = std::make_unique<ServerProcess>(ServerOptions{.arguments = std::move(arguments)});
        api = std::make_unique<ApiSession>(server->port());
    }

    // Declared first, so it is destroyed after the server and session objects.
    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(WindowsServer, DriveRootsAndTheRootsList)
{
    auto const c_root = listing_at(*api, "C:\\");
    EXPECT_EQ(text(c_root.at("current"), "name"), "C:\\");
    EXPECT_EQ(text(c_root.at("current"), "path"), "C:\\");
    // A drive root has no parent to step up to.
    EXPECT_TRUE(c_root.at("parent").is_null());
    std::vector<std::string> roots;
    for (auto const& root : c_root.at("roots").as_array()) {
        roots.push_back(text(root, "path"));
        if (text(root, "path") == "C:\\") {
            EXPECT_EQ(text(root, "id"), text(c_root.at("current"), "id"));
        }
    }
    // The profile folder first, then the drive roots Wine has, in letter order.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_TRUE(roots[0].starts_with("C:\\users\\")) << roots[0];
    EXPECT_EQ(roots[1], "C:\\");
    EXPECT_EQ(roots[2], "Z:\\");
    bool windows_folder = false;
    for (auto const& folder : c_root.at("directories").as_array()) {
        windows_folder = windows_folder || text(folder, "path") == "C:\\windows";
    }
    EXPECT_TRUE(windows_folder);

    // The name keeps the forward slash exactly as it was sent.
    auto const z_root = listing_at(*api, "Z:/");
    EXPECT_EQ(text(z_root.at("current"), "name"), "Z:/");
    EXPECT_TRUE(z_root.at("parent").is_null());
    bool tmp = false;
    for (auto const& folder : z_root.at("directories").as_array()) tmp = tmp || text(folder, "path") == "Z:/tmp";
    EXPECT_TRUE(tmp) << "the subfolder is joined without a second separator";
}

TEST_F(WindowsServer, SpellingsOfOneFolderShareOneIdentifier)
{
    tree.folder("Photos/Trips");
    // server_path turns the local temporary path into the spelling the server sees.
    std::string const base = server_path(tree.root());
    auto const plain = listing_at(*api, base + "\\Photos");
    std::string const id = text(plain.at("current"), "id");
    EXPECT_EQ(text(plain.at("current"), "name"), "Photos");
    EXPECT_EQ(text(plain.at("parent"), "path"), base);
    ASSERT_EQ(plain.at("directories").as_array().size(), 1u);
    EXPECT_EQ(text(plain.at("directories").as_array()[0], "path"), base + "\\Photos\\Trips");

    std::string slashed = base + "/Photos/";
    // For example a base of X:\t would give X:/t/Photos/, trailing slash kept.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    auto const typed = listing_at(*api, slashed);
    EXPECT_EQ(text(typed.at("current"), "id"), id);
    EXPECT_EQ(text(typed.at("current"), "path"), slashed) << "the path as typed";
    // The child name is appended straight after the typed trailing slash.
    EXPECT_EQ(text(typed.at("directories").as_array()[0], "path"), slashed + "Trips");
    EXPECT_EQ(text(typed.at("directories").as_array()[0], "id"), text(plain.at("directories").as_array()[0], "id"));

    // A lower-case drive letter and a "." component both reach the identifier of the plain
    // spelling.
    std::string lower_drive = base + "\\.\\Photos";
    lower_drive[0] = 'z';
    EXPECT_EQ(text(listing_at(*api, lower_drive).at("current"), "id"), id);
    // The folder opens under another case, as Windows looks names up, but is another entry.
    EXPECT_NE(text(listing_at(*api, base + "\\photos").at("current"), "id"), id);

    // Navigation by identifier, with no path, leads back to the parent's path.
    auto const up = listing_of(*api, "?directoryId=" + text(plain.at("parent"), "id"));
    EXPECT_EQ(text(up.at("current"), "path"), base);
}

TEST_F(WindowsServer, RefusalsCarryTheirText)
{
    tree.folder("Photos");
    std::string const base = server_path(tree.root());
    struct Case {
        std::string path;
        std::string text;
    };
    // ".." is refused even when it leads back to the same folder; drive-relative, root-relative
    // and empty paths count as not absolute; a verbatim prefix with only a drive, or a verbatim
    // UNC share, is an invalid root.
    Case const cases[] = {
        {base + "\\Photos\\..\\Photos", "Parent traversal is not allowed"},
        {"C:Photos", "An absolute path is required"},
        {"\\Photos", "An absolute path is required"},
        {"", "An absolute path is required"},
        {"\\\\?\\C:", "Invalid root"},
        {"\\\\?\\UNC\\server\\share", "Invalid root"},
    };
    for (auto const& c : cases) {
        HttpReply const reply = list_raw(*api, "?path=" + percent_encode(c.path));
        EXPECT_EQ(reply.status, 400u) << c.path;
        EXPECT_EQ(json_message(reply), "Cannot access this folder: " + c.text + ". Choose an accessible folder.")
            << c.path;
    }
    // A verbatim prefix in front of a full drive path is accepted.
    auto const verbatim = listing_at(*api, "\\\\?\\" + base + "\\Photos");
    EXPECT_EQ(text(verbatim.at("current"), "name"), "Photos");
}

TEST_F(WindowsServer, StartFolderNamedBeyondTheAnsiCodePage)
{
    // UTF-8 bytes that the ANSI code page cannot represent; they must survive the command line and
    // come back in the listing unchanged.
    std::string const name = "\xe6\x97\xa5\xe6\x9c\xac \xce\x94";  // 日本 Δ
    tree.folder(name + "/inner");
    start({"--port", "0", "--directory", server_path(tree.path(name))});
    // An empty query lists the start folder given by --directory.
    auto const start_folder = listing_of(*api, "");
    EXPECT_EQ(text(start_folder.at("current"), "name"), name);
    EXPECT_EQ(text(start_folder.at("current"), "path"), server_path(tree.path(name)));
    ASSERT_EQ(start_folder.at("directories").as_array().size(), 1u);
}

TEST_F(WindowsServer, ItemNamesJoinTheirComponentsWithBackslashes)
{
    // Ten bytes, so the range request below has known offsets.
    tree.file("Trips/Summer/beach.jpg", "0123456789");
    tree.file("a/x.jpg");
    tree.file("a b.jpg");
    tree.file("a.jpg");
    auto const catalog = api->create_catalog(tree.root(), true);
    std::vector<std::string> names;
    for (auto const& item : catalog.at("items").as_array()) names.push_back(text(item, "name"));
    // The expected order matches comparing component by component: "a" comes before "a b.jpg" as
    // its prefix, even though a backslash byte sorts after a space.
    EXPECT_EQ(names, (std::vector<std::string>{"Trips\\Summer\\beach.jpg", "a\\x.jpg", "a b.jpg", "a.jpg"}));

    HttpReply const part = http_request(
        server->port(), "GET", ApiSession::media_path(catalog, "Trips/Summer/beach.jpg"), {"Range: bytes=2-4"});
    // The range 2-4 includes both ends: three bytes, "234", out of ten.
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(part.body, "234");
    EXPECT_EQ(part.header("content-range"), "bytes 2-4/10");
}

}  // namespace
}  // namespace orvessa::testing
