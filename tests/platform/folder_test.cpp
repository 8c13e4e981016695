// Folder handles on real folders: links refused at every opening, listings with entry kinds,
// files opened without following links or blocking, and every descriptor closed.
#include "platform/folder.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

using testing::open_file_handles;
using testing::TempTree;

Folder open_or_die(std::filesystem::path const& path)
{
    // The test tree's root is canonical, so opening it directly is opening it as a root.
    auto folder = Folder::open_root(path);
    if (!folder) throw std::runtime_error("cannot open " + path.native() + ": " + folder.error().message());
    return std::move(*folder);
}

std::map<std::string, EntryKind> entries_of(Folder const& folder, bool in_place = false)
{
    std::map<std::string, EntryKind> kinds;
    auto listing = in_place ? folder.list_in_place() : folder.list();
    EXPECT_TRUE(listing) << listing.error().message();
    if (!listing) return kinds;
    while (auto entry = listing->next()) {
        EXPECT_NE(entry->kind, EntryKind::error) << entry->error.message();
        kinds[entry->name] = entry->kind;
    }
    return kinds;
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree_.folder("sub");
        tree_.folder(".hidden");
        tree_.file("file.jpg", "0123456789");
        tree_.link("link-to-folder", tree_.path("sub"));
        tree_.link("link-to-file", tree_.path("file.jpg"));
        tree_.link("dangling", tree_.path("nowhere"));
        ASSERT_EQ(::mkfifo(tree_.path("fifo.mp4").c_str(), 0644), 0);
    }
    TempTree tree_;
};

TEST_F(FolderTest, ListingGivesEveryEntryWithItsKindAndNeverDotOrDotDot)
{
    Folder const folder = open_or_die(tree_.root());
    std::map<std::string, EntryKind> const expected{
        {"sub", EntryKind::folder},          {".hidden", EntryKind::folder},    {"file.jpg", EntryKind::other},
        {"link-to-folder", EntryKind::link}, {"link-to-file", EntryKind::link}, {"dangling", EntryKind::link},
        {"fifo.mp4", EntryKind::other},
    };
    EXPECT_EQ(entries_of(folder), expected);
    // Through a handle just opened, the same; the handle still opens what is beneath it.
    Folder const fresh = open_or_die(tree_.root());
    EXPECT_EQ(entries_of(fresh, true), expected);
    EXPECT_TRUE(fresh.open_child("sub"));

    // Two listings of one handle keep their own positions.
    auto first = folder.list();
    auto second = folder.list();
    ASSERT_TRUE(first && second);
    std::size_t first_count = 0;
    std::size_t second_count = 0;
    for (;;) {
        bool const a = first->next().has_value();
        bool const b = second->next().has_value();
        first_count += a;
        second_count += b;
        if (!a && !b) break;
    }
    EXPECT_EQ(first_count, expected.size());
    EXPECT_EQ(second_count, expected.size());
    EXPECT_FALSE(first->next()) << "an ended listing stays ended";
}

TEST_F(FolderTest, OpenChildTakesOnlyARealFolderAtThatName)
{
    Folder const folder = open_or_die(tree_.root());
    EXPECT_TRUE(folder.open_child("sub"));
    EXPECT_TRUE(folder.open_child(".hidden"));

    struct Case {
        std::string name;
        std::vector<int> errors;  // any of these
    };
    Case const cases[] = {
        // Linux reports ENOTDIR for a link when O_DIRECTORY is given, other systems ELOOP.
        {"link-to-folder", {ELOOP, ENOTDIR}},
        {"link-to-file", {ELOOP, ENOTDIR}},
        {"dangling", {ELOOP, ENOTDIR}},
        {"file.jpg", {ENOTDIR}},
        {"fifo.mp4", {ENOTDIR}},
        {"missing", {ENOENT}},
        // A name with a NUL byte would otherwise open the folder named by its prefix.
        {std::string("sub\0x", 5), {EINVAL}},
    };
    for (auto const& c : cases) {
        auto const child = folder.open_child(c.name);
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().category(), std::system_category()) << c.name;
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), child.error().value()), c.errors.end())
            << c.name << ": " << child.error().message();
    }
}

TEST_F(FolderTest, OpenFileAcceptsOnlyARegularFileAndNeverBlocks)
{
    Folder const folder = open_or_die(tree_.root());
    auto const file = folder.open_file("file.jpg");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->size().value(), 10u);
    std::array<std::byte, 4> bytes{};
    EXPECT_EQ(file->read_at(8, bytes).value(), 2u);
    EXPECT_EQ(static_cast<char>(bytes[0]), '8');
    EXPECT_EQ(file->read_at(10, bytes).value(), 0u);

    auto const link = folder.open_file("link-to-file");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), std::error_code(ELOOP, std::system_category()));
    // A FIFO without a writer would block an ordinary open for ever.
    for (std::string name : {"fifo.mp4", "sub"}) {
        auto const other = folder.open_file(name);
        ASSERT_FALSE(other) << name;
        EXPECT_EQ(other.error(), make_error_code(Errc::not_regular_file)) << name;
        EXPECT_EQ(other.error().message(), "Not a regular file");
    }
    auto const missing = folder.open_file("missing.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    EXPECT_FALSE(folder.open_file(std::string("file.jpg\0.txt", 13)));
}

TEST_F(FolderTest, OpenFileNeverOpensWhatIsNotARegularFile)
{
    // Opening a device can act on it, and opening a FIFO wakes its writer: the type is
    // checked first. The kernel reports every open of a name in the folder, so none may appear.
    int const socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const socket_path = tree_.path("socket.jpg");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);

    int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tree_.root().c_str(), IN_OPEN), 0);
    Folder const folder = open_or_die(tree_.root());
    for (std::string name : {"fifo.mp4", "socket.jpg", "sub"}) {
        EXPECT_EQ(folder.open_file(name).error(), make_error_code(Errc::not_regular_file)) << name;
    }
    ASSERT_TRUE(folder.open_file("file.jpg"));

    std::vector<std::string> opened;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char const* at = events; at < events + n;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            if (event->len > 0) opened.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    EXPECT_EQ(opened, std::vector<std::string>{"file.jpg"});
    ::close(watch);
    ::close(socket);
}

TEST_F(FolderTest, OpenFileAtOnceTakesOnlyARegularFileBeneathThroughPlainNames)
{
    // The network thread's open: a regular file beneath, reached through plain names and no
    // link of any kind, or nothing. Where the kernel would have to wait, or lacks the call, it
    // may fail even for the file; it never opens anything else.
    tree_.file("sub/inner.jpg", "inner");
    tree_.link("sub/magic", "/proc/self/root");
    tree_.link("sub/up", "..");
    // Relative links that stay inside the folder: only the refusal of every link stops them.
    tree_.link("beside.jpg", "file.jpg");
    tree_.link("sub/above.jpg", "../file.jpg");
    tree_.link("into", "sub");
    Folder const folder = open_or_die(tree_.root());
    struct Case {
        char const* relative;
        char const* content;  // what it opens, or nothing: it must fail
    };
    for (Case const& c : {
             Case{"file.jpg", "0123456789"},
             Case{"sub/inner.jpg", "inner"},
             Case{"link-to-file", nullptr},
             Case{"link-to-folder/inner.jpg", nullptr},
             Case{"dangling", nullptr},
             Case{"fifo.mp4", nullptr},
             Case{"sub", nullptr},
             Case{"sub/magic/etc/passwd", nullptr},
             Case{"sub/up/file.jpg", nullptr},
             Case{"../file.jpg", nullptr},
             Case{"/etc/passwd", nullptr},
             Case{"sub/../file.jpg", nullptr},
             Case{"missing.jpg", nullptr},
             Case{"beside.jpg", nullptr},
             Case{"sub/above.jpg", nullptr},
             Case{"into/inner.jpg", nullptr},
         }) {
        // Read once the ordinary way, following links, so that the names and the links'
        // targets are in the kernel's cache, where the open takes them from: a link not yet
        // there would be declined for that alone.
        if (int const fd = ::open(tree_.path(c.relative).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            char byte;
            (void)::read(fd, &byte, 1);
            ::close(fd);
        }
        // A second try finds the names the first one brought into the kernel's cache.
        auto opened = folder.open_file_at_once(c.relative);
        if (!opened) opened = folder.open_file_at_once(c.relative);
        if (c.content == nullptr) {
            EXPECT_FALSE(opened) << c.relative;
            continue;
        }
        if (!opened) continue;  // this system cannot do it at once: the pool opens it instead
        std::string bytes(64, '\0');
        auto const n = opened->file.read_at(0, std::as_writable_bytes(std::span(bytes)));
        ASSERT_TRUE(n) << c.relative;
        bytes.resize(*n);
        EXPECT_EQ(bytes, c.content) << c.relative;
        EXPECT_EQ(opened->size, bytes.size()) << c.relative;
    }
}

TEST_F(FolderTest, AHandleFollowsItsFolderNotItsPath)
{
    std::optional<Folder> original = open_or_die(tree_.folder("album"));
    tree_.folder("album/inner");
    auto copy = original->duplicate();
    ASSERT_TRUE(copy);
    original.reset();  // closing one handle leaves the duplicate open
    EXPECT_EQ(entries_of(*copy).size(), 1u);

    // Renamed: the handle still reaches the same folder. Replaced by a link: it never
    // reaches the link's target.
    std::filesystem::rename(tree_.path("album"), tree_.path("moved"));
    tree_.folder("elsewhere");
    tree_.folder("elsewhere/decoy");
    tree_.link("album", tree_.path("elsewhere"));
    EXPECT_TRUE(copy->open_child("inner"));
    EXPECT_FALSE(copy->open_child("decoy"));

    // Removed: errors or an empty listing, never another folder's entries.
    std::filesystem::remove_all(tree_.path("moved"));
    EXPECT_FALSE(copy->open_child("inner"));
    auto listing = copy->list();
    if (listing) {
        EXPECT_FALSE(listing->next());
    }
}

TEST_F(FolderTest, OpenParentLeadsBackOnlyToTheFolderRecordedOnTheWayDown)
{
    tree_.folder("album/inner");
    tree_.folder("elsewhere");
    Folder const root = open_or_die(tree_.root());
    auto const album = root.open_child("album");
    ASSERT_TRUE(album);
    auto const album_identity = album->identity();
    auto const root_identity = root.identity();
    ASSERT_TRUE(album_identity && root_identity);
    EXPECT_NE(*album_identity, *root_identity);
    auto const inner = album->open_child("inner");
    ASSERT_TRUE(inner);

    auto const back = inner->open_parent(*album_identity);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->identity().value(), *album_identity);
    EXPECT_EQ(entries_of(*back).count("inner"), 1u);
    // Another folder's identity is never taken for the parent.
    EXPECT_EQ(inner->open_parent(*root_identity).error(), make_error_code(Errc::folder_moved));

    // Moved into another folder, ".." is where it now lies, which is not the album; moved back,
    // it leads to the album again.
    std::filesystem::rename(tree_.path("album/inner"), tree_.path("elsewhere/inner"));
    EXPECT_EQ(inner->open_parent(*album_identity).error(), make_error_code(Errc::folder_moved));
    std::filesystem::rename(tree_.path("elsewhere/inner"), tree_.path("album/inner"));
    EXPECT_TRUE(inner->open_parent(*album_identity));
}

TEST_F(FolderTest, EveryDescriptorIsClosedOnSuccessAndFailure)
{
    std::size_t const before = open_file_handles();
    for (int round = 0; round < 20; ++round) {
        Folder const folder = open_or_die(tree_.root());
        (void)folder.open_child("sub");
        (void)folder.open_child("link-to-folder");
        (void)folder.open_child("file.jpg");
        (void)folder.open_child("missing");
        (void)folder.duplicate();
        if (auto const sub = folder.open_child("sub")) {
            (void)sub->open_parent(folder.identity().value());
            (void)sub->open_parent(sub->identity().value());
        }
        (void)folder.open_file("file.jpg");
        (void)folder.open_file("fifo.mp4");
        (void)folder.open_file("link-to-file");
        (void)entries_of(folder);
        auto unfinished = folder.list();  // dropped part-way through
        if (unfinished) (void)unfinished->next();
        (void)Folder::open_root(tree_.path("file.jpg"));
    }
    EXPECT_EQ(open_file_handles(), before);
}

TEST(Roots, HomeFirstThenTheSystemRoot)
{
    char const* saved = std::getenv("HOME");
    std::string const saved_home = saved != nullptr ? saved : "";

    ::setenv("HOME", "/no/such/home", 1);
    std::vector<NativePath> with_home = root_paths();
    ::unsetenv("HOME");
    std::vector<NativePath> without_home = root_paths();
    if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);

    ASSERT_GE(with_home.size(), 2u);
    EXPECT_EQ(with_home[0], "/no/such/home") << "the home folder is listed unchecked";
    EXPECT_EQ(with_home[1], "/");
    ASSERT_GE(without_home.size(), 1u);
    EXPECT_EQ(without_home[0], "/");
    EXPECT_EQ(std::vector<NativePath>(with_home.begin() + 1, with_home.end()), without_home);
    for (std::size_t i = 1; i < without_home.size(); ++i) {
        struct stat st;
        ASSERT_EQ(::lstat(without_home[i].c_str(), &st), 0) << without_home[i];
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << without_home[i] << " is a folder, not a link";
    }
}

}  // namespace
}  // namespace orvessa::platform
