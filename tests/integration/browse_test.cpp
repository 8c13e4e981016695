// Folder browsing through the real server on real folders: the listing, its errors,
// identifiers across requests, links and unreadable folders, the limits, and open handles.
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa::testing {
namespace {

namespace json = boost::json;

std::string const cannot_access = "Cannot access this folder: ";
std::string const choose = ". Choose an accessible folder.";
std::string const registry_full = "Directory browser capacity reached. Restart the app to browse more folders.";
std::string const too_many = "This folder has too many directories. Enter a narrower path.";

// Percent-encodes a path for a query value, the way the page's URLSearchParams would.
std::string encoded(std::string_view text)
{
    std::string out;
    for (char const byte : text) {
        auto const c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string text_of(json::value const& value) { return std::string(value.as_string()); }

std::vector<std::string> field_of(json::value const& directories, std::string_view field)
{
    std::vector<std::string> values;
    for (auto const& directory : directories.as_array()) values.push_back(text_of(directory.at(field)));
    return values;
}

// A server started on a folder, with a client that sends the token.
class Browser {
public:
    explicit Browser(std::filesystem::path const& start, std::filesystem::path const& home,
                     std::optional<std::string> user = std::nullopt)
        : server_(ServerOptions{.arguments = {"--port", "0", "--directory", server_path(start)},
                                .environment = {{"HOME", home.native()}},
                                .run_as_user = std::move(user)}),
          token_(fetch_token(server_.port()))
    {
    }

    HttpReply get(std::string_view query) const
    {
        return http_request(server_.port(), "GET", "/api/directories" + std::string(query),
                            {"x-orvessa-token: " + token_});
    }
    HttpReply get_path(std::string_view path) const { return get("?path=" + encoded(path)); }
    HttpReply get_id(std::string_view id) const { return get("?directoryId=" + std::string(id)); }

    // The listing answered for `query`; fails the test on any other answer.
    json::object listing(std::string_view query) const
    {
        HttpReply const reply = get(query);
        EXPECT_EQ(reply.status, 200u) << query << ": " << reply.body;
        if (reply.status != 200) return {};
        EXPECT_EQ(reply.header("content-type"), "application/json");
        return json::parse(reply.body).as_object();
    }
    json::object listing_of(std::string_view path) const { return listing("?path=" + encoded(path)); }

    ServerProcess& server() { return server_; }

private:
    ServerProcess server_;
    std::string token_;
};

void expect_error(HttpReply const& reply, unsigned status, std::string_view code, std::string const& message,
                  std::string_view what)
{
    EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
    json::value const body = json::parse(reply.body);
    EXPECT_EQ(body.at("code").as_string(), code) << what;
    EXPECT_EQ(text_of(body.at("message")), message) << what;
}

// These cases need what Wine cannot show as Windows would: links, FIFOs, names in any bytes and
// permission bits. The Windows build's listing has its own cases under Wine.
#define SKIP_UNDER_WINE() \
    if (under_wine()) GTEST_SKIP() << "POSIX folder rules; see WindowsServer for the Windows build"

class Browse : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNDER_WINE();
        for (auto name : {"banana", "Cherry", "apple10", "apple9", "\xc3\x84pfel", ".hidden", "real", "real/inner",
                          "caf\xe9", "caf\xe9/inside"}) {
            tree_.folder(name);
        }
        tree_.file("notes.txt");
        tree_.link("link-to-folder", tree_.path("real"));
        tree_.link("link-to-file", tree_.path("notes.txt"));
        ASSERT_EQ(::mkfifo(tree_.path("pipe").c_str(), 0644), 0);
    }
    TempTree tree_;
    TempTree home_;
};

TEST_F(Browse, StartFolderWithParentRootsAndOrderedSubfoldersOnly)
{
    Browser const browser(tree_.root(), home_.root());
    HttpReply const reply = browser.get("");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    json::object const listing = json::parse(reply.body).as_object();

    std::vector<std::string> keys;
    for (auto const& member : listing) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "parent", "roots", "directories"}));
    EXPECT_TRUE(reply.body.starts_with(R"({"current":{"id":")")) << "compact, members in order";
    EXPECT_EQ(reply.body.find_first_of(" \n"), std::string::npos);

    EXPECT_EQ(text_of(listing.at("current").at("path")), tree_.path());
    EXPECT_EQ(text_of(listing.at("current").at("name")), tree_.root().filename().native());
    EXPECT_EQ(text_of(listing.at("parent").at("path")), tree_.root().parent_path().native());

    // Links, files and the FIFO are left out; the hidden folder stays; byte order, no folding.
    std::string const fffd = "\xef\xbf\xbd";
    EXPECT_EQ(field_of(listing.at("directories"), "name"),
              (std::vector<std::string>{".hidden", "Cherry", "apple10", "apple9", "banana", "caf" + fffd, "real",
                                        "\xc3\x84pfel"}));
    EXPECT_EQ(field_of(listing.at("directories"), "path")[1], tree_.path("Cherry"));

    std::vector<std::string> const roots = field_of(listing.at("roots"), "path");
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(roots[0], home_.path());
    EXPECT_EQ(roots[1], "/");
    for (auto const& directory : listing.at("directories").as_array()) {
        std::string const id = text_of(directory.at("id"));
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

TEST_F(Browse, RootsAndSpellingsOfTheListedFolder)
{
    Browser const browser(tree_.root(), home_.path("missing"));
    json::object const root = browser.listing_of("/");
    EXPECT_TRUE(root.at("parent").is_null());
    EXPECT_EQ(text_of(root.at("current").at("name")), "/");
    EXPECT_EQ(text_of(root.at("current").at("path")), "/");
    // The home folder does not exist, so "/" comes first; it is the same folder as current.
    EXPECT_EQ(text_of(root.at("roots").at(0).at("path")), "/");
    EXPECT_EQ(root.at("roots").at(0).at("id"), root.at("current").at("id"));

    // The path as typed is shown unchanged; subfolders get no doubled separator.
    json::object const slashed = browser.listing_of(tree_.path() + "/");
    EXPECT_EQ(text_of(slashed.at("current").at("path")), tree_.path() + "/");
    EXPECT_EQ(text_of(slashed.at("current").at("name")), tree_.root().filename().native());
    EXPECT_EQ(field_of(slashed.at("directories"), "path")[1], tree_.path("Cherry"));
    EXPECT_EQ(text_of(slashed.at("parent").at("path")), tree_.root().parent_path().native());

    json::object const dotted = browser.listing_of(tree_.path("./banana//"));
    EXPECT_EQ(text_of(dotted.at("current").at("name")), "banana");
    EXPECT_EQ(text_of(dotted.at("parent").at("path")), tree_.path());
}

TEST_F(Browse, RequestsThatCannotBeAnswered)
{
    Browser const browser(tree_.root(), home_.root());
    std::string const known = text_of(browser.listing("").at("current").at("id"));
    std::string upper = known;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    struct Case {
        std::string query;
        unsigned status;
        std::string code;
        std::vector<std::string> messages;  // any of these
    };
    auto const folder = [](std::string_view text) { return cannot_access + std::string(text) + choose; };
    std::vector<std::string> const link_refused{folder("Not a directory"), folder("Too many levels of symbolic links")};
    std::string const either = "Use either path or directoryId.";
    std::string const unknown = "Unknown directory. Choose the folder again.";
    auto const at = [&](std::string_view relative) { return "?path=" + encoded(tree_.path(relative)); };
    std::string const unavailable = "directoryUnavailable";
    Case const cases[] = {
        {"?path=", 400, unavailable, {folder("An absolute path is required")}},
        {"?path=banana", 400, unavailable, {folder("An absolute path is required")}},
        {at("banana/../real"), 400, unavailable, {folder("Parent traversal is not allowed")}},
        {at("missing"), 400, unavailable, {folder("No such file or directory")}},
        {at("notes.txt"), 400, unavailable, {folder("Not a directory")}},
        {at("link-to-folder"), 400, unavailable, link_refused},
        {at("link-to-folder/inner"), 400, unavailable, link_refused},
        {at("banana") + "%00x", 400, unavailable, {folder("Invalid argument")}},
        {"?path=x&directoryId=y", 400, "invalidRequest", {either}},
        {"?path=&directoryId=", 400, "invalidRequest", {either}},
        {"?directoryId=" + known + "&path=/", 400, "invalidRequest", {either}},
        {"?directoryId=0123456789abcdef4123856789abcdef", 404, "notFound", {unknown}},
        {"?directoryId=", 404, "notFound", {unknown}},
        {"?directoryId=" + upper, 404, "notFound", {unknown}},
    };
    for (auto const& c : cases) {
        HttpReply const reply = browser.get(c.query);
        EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.body;
        json::value const body = json::parse(reply.body);
        EXPECT_EQ(body.at("code").as_string(), c.code) << c.query;
        std::string const message = text_of(body.at("message"));
        EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), message), c.messages.end())
            << c.query << ": " << message;
    }

    for (std::string const& query : {std::string("?path=a&path=b"), std::string("?path=&path="),
                                     "?directoryId=" + known + "&directoryId=" + known}) {
        HttpReply const reply = browser.get(query);
        EXPECT_EQ(reply.status, 400u) << query;
        json::value const body = json::parse(reply.body);
        EXPECT_EQ(body.at("code").as_string(), "invalidRequest") << query;
        EXPECT_TRUE(text_of(body.at("message")).starts_with("Failed to deserialize query string: ")) << reply.body;
    }

    // Keys match exactly: an unknown key is ignored and the start folder is listed.
    EXPECT_EQ(text_of(browser.listing("?Path=%2F&directoryid=x").at("current").at("path")), tree_.path());
}

TEST_F(Browse, IdentifiersAreStableAndLeadBackToTheirFolders)
{
    Browser const browser(tree_.root(), home_.root());
    std::string const first = browser.get("").body;
    EXPECT_EQ(browser.get("").body, first) << "the same folder lists with the same identifiers";
    json::object const start = json::parse(first).as_object();

    // Up by the parent's identifier, and down again by the start folder's.
    json::object const up = browser.listing("?directoryId=" + text_of(start.at("parent").at("id")));
    EXPECT_EQ(text_of(up.at("current").at("path")), tree_.root().parent_path().native());
    EXPECT_EQ(up.at("current").at("id"), start.at("parent").at("id"));
    auto const names = field_of(up.at("directories"), "name");
    auto const ids = field_of(up.at("directories"), "id");
    auto const at = std::find(names.begin(), names.end(), tree_.root().filename().native());
    ASSERT_NE(at, names.end());
    EXPECT_EQ(ids[static_cast<std::size_t>(at - names.begin())], text_of(start.at("current").at("id")));

    // Another spelling of a known folder shares its identifier and shows the spelling given;
    // the identifier then lists the first spelling.
    std::string const banana_id = field_of(start.at("directories"), "id")[4];
    json::object const respelled = browser.listing_of("/" + tree_.path("banana/./"));
    EXPECT_EQ(text_of(respelled.at("current").at("id")), banana_id);
    EXPECT_EQ(text_of(respelled.at("current").at("path")), "/" + tree_.path("banana/./"));
    EXPECT_EQ(text_of(browser.listing("?directoryId=" + banana_id).at("current").at("path")), tree_.path("banana"));

    // Case matters in names: /Banana is another folder.
    EXPECT_EQ(browser.get_path(tree_.path("Banana")).status, 400u);
}

TEST_F(Browse, FolderNamedWithBytesThatAreNotUtf8IsReachedByIdentifier)
{
    Browser const browser(tree_.root(), home_.root());
    json::object const start = browser.listing("");
    std::string const fffd = "\xef\xbf\xbd";
    auto const names = field_of(start.at("directories"), "name");
    auto const at = std::find(names.begin(), names.end(), "caf" + fffd);
    ASSERT_NE(at, names.end());
    std::size_t const index = static_cast<std::size_t>(at - names.begin());
    EXPECT_EQ(field_of(start.at("directories"), "path")[index], tree_.path("caf" + fffd));

    json::object const inside = browser.listing("?directoryId=" + field_of(start.at("directories"), "id")[index]);
    EXPECT_EQ(text_of(inside.at("current").at("path")), tree_.path("caf" + fffd));
    EXPECT_EQ(field_of(inside.at("directories"), "name"), std::vector<std::string>{"inside"});
    EXPECT_EQ(field_of(inside.at("directories"), "path"),
              std::vector<std::string>{tree_.path("caf" + fffd + "/inside")});

    // The text shown is not the folder's name: typed back, it names no folder.
    expect_error(browser.get_path(tree_.path("caf" + fffd)), 400, "directoryUnavailable",
                 cannot_access + "No such file or directory" + choose, "typed U+FFFD");
}

TEST(BrowseAccess, FolderThatDeniesAccessIsLeftOut)
{
    SKIP_UNDER_WINE();
    // Permission bits stop nothing for root, so the server drops to an unprivileged user.
    std::optional<std::string> user;
    if (::geteuid() == 0) {
        if (::getpwnam("nobody") == nullptr) {
            GTEST_SKIP() << "running as root and there is no user nobody to drop to";
        }
        user = "nobody";
    }
    TempTree tree;
    tree.folder("open");
    tree.folder("shut", 0700);
    tree.folder("open/inner");
    Browser const browser(tree.root(), tree.root(), user);

    json::object const listing = browser.listing("");
    EXPECT_EQ(field_of(listing.at("directories"), "name"), std::vector<std::string>{"open"});
    expect_error(browser.get_path(tree.path("shut")), 400, "directoryUnavailable",
                 cannot_access + "Permission denied" + choose, "denied folder");
    expect_error(browser.get_path(tree.path("shut/anything")), 400, "directoryUnavailable",
                 cannot_access + "Permission denied" + choose, "beneath a denied folder");
}

std::string subfolder_name(std::size_t i)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "d%05zu", i);
    return buffer;
}

TEST(BrowseLimits, SubfolderLimitAndRegistryCapacity)
{
    TempTree tree;
    TempTree home;
    tree.folder("big");
    for (std::size_t i = 0; i <= 10'000; ++i) tree.folder("big/" + subfolder_name(i));
    Browser browser(tree.root(), home.root());
    // Paths as the server spells them: under Wine, Z:\ and backslashes.
    std::string const big = server_path(tree.path("big"));
    std::string const separator = server_name("/");

    // Registers the roots, one subfolder and "big": roots + 2 entries.
    json::object const leaf = browser.listing_of(big + separator + subfolder_name(0));
    std::size_t const roots = leaf.at("roots").as_array().size();
    std::size_t const used = roots + 2;
    // Wine keeps a program's handles in its server process, so they are counted on POSIX only.
    std::size_t const before = under_wine() ? 0 : open_file_handles(browser.server().pid());

    // 10,001 accessible subfolders: refused before anything is registered.
    expect_error(browser.get_path(big), 429, "capacity", too_many, "10,001 subfolders");

    // Listing big with n subfolders adds n entries (all but the known one, plus the tree's
    // root as parent). Sized to leave two places for the next step, which needs both: any
    // folder registered by the refused listing would show there, or already here.
    std::size_t const fitting = 10'000 - used - 2;
    for (std::size_t i = fitting; i <= 10'000; ++i) {
        std::filesystem::remove(tree.path("big/" + subfolder_name(i)));
    }
    json::object const listed = browser.listing_of(big);
    EXPECT_EQ(listed.at("directories").as_array().size(), fitting);

    // Exactly 10,000 subfolders pass the subfolder limit, but the registry fills part-way: the
    // two that found room keep their identifiers, the others have none.
    for (std::size_t i = fitting; i < 10'000; ++i) tree.folder("big/" + subfolder_name(i));
    expect_error(browser.get_path(big), 429, "capacity", registry_full, "10,000 subfolders");
    EXPECT_EQ(browser.get_path(big + separator + subfolder_name(fitting)).status, 200u);
    EXPECT_EQ(browser.get_path(big + separator + subfolder_name(fitting + 1)).status, 200u);
    expect_error(browser.get_path(big + separator + subfolder_name(fitting + 2)), 429, "capacity", registry_full,
                 "a subfolder that found no room");
    // Known folders still list by identifier.
    EXPECT_EQ(browser.get("?directoryId=" + text_of(leaf.at("current").at("id"))).status, 200u);

    if (!under_wine()) {
        EXPECT_TRUE(eventually([&] { return open_file_handles(browser.server().pid()) == before; }))
            << open_file_handles(browser.server().pid()) << " handles open, " << before << " before";
    }
}

TEST_F(Browse, EveryHandleIsClosedAfterListingsAndFailures)
{
    Browser browser(tree_.root(), home_.root());
    (void)browser.get("");  // the first request may set up lasting state
    pid_t const pid = browser.server().pid();
    std::size_t const before = open_file_handles(pid);

    std::vector<std::string> const queries{
        "",
        "?path=%2F",
        "?path=" + encoded(tree_.path("real")),
        "?path=" + encoded(tree_.path("link-to-folder/inner")),
        "?path=" + encoded(tree_.path("real/../banana")),
        "?path=" + encoded(tree_.path("missing/deeper")),
        "?path=" + encoded(tree_.path("notes.txt")),
        "?path=relative",
        "?directoryId=00000000000000000000000000000000",
        "?path=a&path=b",
    };
    // Several clients at once, so listings overlap on the blocking pool.
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                for (auto const& query : queries) EXPECT_NE(browser.get(query).status, 0u) << query;
            }
        });
    }
    for (auto& client : clients) client.join();

    EXPECT_TRUE(eventually([&] { return open_file_handles(pid) == before; }))
        << open_file_handles(pid) << " handles open, " << before << " before";
    EXPECT_EQ(browser.server().stop(SIGINT), 0);
}

}  // namespace
}  // namespace orvessa::testing
