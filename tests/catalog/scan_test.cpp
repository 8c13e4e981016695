#include "catalog/scan.hpp"

#include "platform/confined.hpp"
#include "platform/paths.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa {
namespace {

using testing::TempTree;

platform::Folder open(TempTree const& tree) { return std::move(*platform::open_absolute(tree.root())); }

std::vector<std::string> names(ScanResult const& result)
{
    std::vector<std::string> out;
    for (auto const& item : result.items) out.push_back(item.name);
    return out;
}

// A comb: at every level the folder "a" that goes on and a folder "b" beside it, empty or
// holding `picture`. "a" sorts first, so every "b" waits for the walk to come back up from the
// bottom. Returns the pictures' names in the order a scan gives them.
std::vector<std::string> comb(TempTree const& tree, int levels, std::string const& picture)
{
    std::vector<std::string> items;
    std::string at;
    for (int level = 0; level < levels; ++level) {
        if (picture.empty()) {
            tree.folder(at + "b");
        } else {
            tree.file(at + "b/" + picture, "");
            items.push_back(at + "b/" + picture);
        }
        at += "a/";
    }
    tree.folder(at);
    std::sort(items.begin(), items.end(),
              [](std::string const& a, std::string const& b) { return platform::relative_less(a, b); });
    return items;
}

TEST(Scan, RecognisesMediaByExtensionAlone)
{
    TempTree tree;
    struct Case {
        std::string name;
        std::string_view kind, type;  // empty kind: not media
    };
    Case const cases[] = {
        {"PHOTO.JPG", "image", "image/jpeg"},
        {"photo.Jpeg", "image", "image/jpeg"},
        {"clip.MP4", "video", "video/mp4"},
        {"archive.tar.png", "image", "image/png"},
        {"a.gif", "image", "image/gif"},
        {"b.webp", "image", "image/webp"},
        {"c.AvIf", "image", "image/avif"},
        {".hidden.jpg", "image", "image/jpeg"},
        {"movie.mov", "", ""},
        {"scan.tiff", "", ""},
        {"notes.txt", "", ""},
        {"README", "", ""},
        {".jpg", "", ""},
        {"photo.", "", ""},
        {"jpg", "", ""},
        {"photo.jpg.txt", "", ""},
    };
    for (auto const& c : cases) tree.file(c.name);
    auto const result = scan(open(tree), false, scan_entry_limit);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->warnings.empty());
    std::set<std::string> found;
    for (auto const& item : result->items) {
        found.insert(item.name);
        auto const expected =
            std::find_if(std::begin(cases), std::end(cases), [&](Case const& c) { return c.name == item.name; });
        ASSERT_NE(expected, std::end(cases));
        EXPECT_EQ(item.kind, expected->kind) << item.name;
        EXPECT_EQ(item.content_type, expected->type) << item.name;
        EXPECT_EQ(item.path, item.name);
        EXPECT_EQ(item.id.size(), 32u);
    }
    for (auto const& c : cases) EXPECT_EQ(found.count(c.name), c.kind.empty() ? 0u : 1u) << c.name;
}

TEST(Scan, SortsComponentWiseByBytes)
{
    TempTree tree;
    for (auto const* name : {"a.jpg", "a b.jpg", "B.jpg", "10.jpg", "2.jpg", "a/x.jpg", "a/b/y.jpg", "Z/z.jpg"})
        tree.file(name);
    auto const result = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(result);
    std::vector<std::string> const expected{"10.jpg",    "2.jpg",   "B.jpg",   "Z/z.jpg",
                                            "a/b/y.jpg", "a/x.jpg", "a b.jpg", "a.jpg"};
    EXPECT_EQ(names(*result), expected);
}

TEST(Scan, LinksAreNeitherFollowedNorCounted)
{
    TempTree outside;
    outside.file("secret.jpg");
    outside.file("dir/inner.jpg");
    for (bool recursive : {false, true}) {
        TempTree tree;
        tree.file("real.jpg");
        tree.file("sub/deep.png");
        tree.link("to-picture.jpg", outside.path("secret.jpg"));
        tree.link("to-folder", outside.path("dir"));
        tree.link("sub/dangling.jpg", "/nonexistent/x.jpg");
        auto const result = scan(open(tree), recursive, scan_entry_limit);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->warnings.empty());
        std::vector<std::string> const expected =
            recursive ? std::vector<std::string>{"real.jpg", "sub/deep.png"} : std::vector<std::string>{"real.jpg"};
        EXPECT_EQ(names(*result), expected) << recursive;
    }
}

TEST(Scan, ItemNamesJoinComponentsAndKeepExactPaths)
{
    TempTree tree;
    tree.file("Trips/Summer/beach.jpg");
    std::string const odd = std::string("caf\xe9") + ".png";  // Latin-1, not UTF-8
    tree.file("Trips/" + odd);
    auto const result = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0].name, "Trips/Summer/beach.jpg");
    EXPECT_EQ(result->items[1].name, "Trips/caf\xef\xbf\xbd.png");
    EXPECT_EQ(result->items[1].path, "Trips/" + odd);
}

TEST(Scan, HiddenFilesFifosAndOtherNonFoldersAreNamesOnly)
{
    TempTree tree;
    tree.file(".secret/.x.jpg");
    tree.fifo("clip.mp4");  // nothing is opened during a scan, so a FIFO cannot hang it
    auto const result = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(result);
    std::vector<std::string> const expected{".secret/.x.jpg", "clip.mp4"};
    EXPECT_EQ(names(*result), expected);
}

TEST(Scan, WithoutSubfoldersOnlyTheFolderItselfIsExamined)
{
    TempTree tree;
    tree.file("top.jpg");
    for (int i = 0; i < 5; ++i) tree.file("sub/" + std::to_string(i) + ".jpg");
    // Two entries at the top: the file and the subfolder.
    EXPECT_TRUE(scan(open(tree), false, 2));
    auto const over = scan(open(tree), false, 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ApiError::scan_limit());
}

TEST(Scan, EntryLimitCountsEveryEntryOfTheTree)
{
    TempTree tree;
    tree.file("a.jpg");
    tree.file("notes.txt");
    tree.file("sub/b.jpg");
    tree.link("link", "a.jpg");
    tree.folder("sub/empty");
    // a.jpg, notes.txt, sub, link, sub/b.jpg, sub/empty: six entries; the root is none.
    EXPECT_TRUE(scan(open(tree), true, 6));
    auto const over = scan(open(tree), true, 5);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().status, 422u);
    EXPECT_EQ(over.error().message, "Folder exceeds the scan limit. Choose a narrower folder or disable subfolders.");
}

TEST(Scan, TimeLimitIsThirtySecondsInclusive)
{
    TempTree tree;
    tree.file("a.jpg");
    tree.file("b.jpg");
    for (auto [step, passes] :
         {std::pair{std::chrono::seconds(15), true}, std::pair{std::chrono::seconds(16), false}}) {
        // The clock moves `step` at every reading: the start, then one reading per entry.
        auto now = std::chrono::steady_clock::time_point{};
        Clock const clock = [&] { return now += step; };
        auto const result = scan(open(tree), false, scan_entry_limit, clock);
        EXPECT_EQ(static_cast<bool>(result), passes) << step.count();
        if (!result) {
            EXPECT_EQ(result.error(), ApiError::scan_limit());
        }
    }
}

TEST(Scan, UnreadableSubfolderIsSkippedOnceAndCounted)
{
    TempTree tree;
    tree.file("ok.jpg");
    tree.file("locked/hidden.jpg");
    tree.file("open/seen.jpg");
    chmod(tree.path("locked").c_str(), 0);
    std::string const outcome = testing::as_unprivileged([&] {
        auto folder = platform::open_absolute(tree.root());
        if (!folder) return std::string("open failed");
        auto const result = scan(*folder, true, scan_entry_limit);
        if (!result) return result.error().message;
        std::string out;
        for (auto const& item : result->items) out += item.name + ";";
        for (auto const& warning : result->warnings) out += warning;
        return out;
    });
    EXPECT_EQ(outcome, "ok.jpg;open/seen.jpg;Skipped 1 inaccessible entries.");
}

TEST(Scan, UnlistableScannedFolderIsAFolderError)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the folder before dropping privileges";
    TempTree tree;
    tree.file("locked/a.jpg");
    chmod(tree.path("locked").c_str(), 0);
    // Opened while privileged, listed after: the handle exists, its listing is refused.
    auto const folder = platform::open_absolute(tree.path("locked"));
    ASSERT_TRUE(folder);
    std::string const outcome = testing::as_unprivileged([&] {
        auto const result = scan(*folder, false, scan_entry_limit);
        return result ? std::string("scanned") : result.error().message;
    });
    EXPECT_EQ(outcome, "Cannot access this folder: Permission denied. Choose an accessible folder.");
}

TEST(Scan, TwoScansGiveTheSameOrderWithNewIdentifiers)
{
    TempTree tree;
    for (auto const* name : {"c.jpg", "a.jpg", "b/b.jpg"}) tree.file(name);
    auto const first = scan(open(tree), true, scan_entry_limit);
    auto const second = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(names(*first), names(*second));
    for (std::size_t i = 0; i < first->items.size(); ++i) EXPECT_NE(first->items[i].id, second->items[i].id);
}

TEST(Scan, ClosesEveryDescriptorItOpens)
{
    TempTree tree;
    for (int i = 0; i < 20; ++i) tree.file("d" + std::to_string(i) + "/e/f.jpg");
    tree.link("loop", ".");
    auto const folder = open(tree);
    std::size_t const before = testing::open_file_handles();
    EXPECT_TRUE(scan(folder, true, scan_entry_limit));
    EXPECT_FALSE(scan(folder, true, 3));
    EXPECT_EQ(testing::open_file_handles(), before);
}

TEST(Scan, DeepChainIsWalkedWithFewHandlesAndReopensNothing)
{
    // 12,000 folders one inside the other: each is opened once from the one above it, and the
    // walk holds only a few handles however deep it goes. The picture at the bottom has a
    // relative path of 24,010 bytes: it is left out and counted; one 100 levels down is kept.
    TempTree tree;
    tree.chain("chain", 12'000, "bottom.jpg");
    tree.file("chain/top.jpg");
    std::string middle;
    for (int i = 0; i < 100; ++i) middle += "d/";
    tree.file("chain/" + middle + "middle.jpg");
    auto const folder = platform::open_absolute(tree.path("chain"));
    ASSERT_TRUE(folder);
    std::size_t const before = testing::open_file_handles();
    auto const result = scan(*folder, true, scan_entry_limit);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(names(*result), (std::vector<std::string>{middle + "middle.jpg", "top.jpg"}));
    EXPECT_EQ(result->warnings, std::vector<std::string>{"Skipped 1 inaccessible entries."});
    EXPECT_EQ(testing::open_file_handles(), before);
}

TEST(Scan, HandlesDroppedPastTheBoundAreReopenedInOrder)
{
    // At every level the deeper folder "a" comes before a leaf folder "b", so every folder on
    // the way down still has work left when the walk goes deeper: more than the walk may hold,
    // so some are dropped and reopened, and the items must still come out whole and in order.
    TempTree tree;
    std::string at;
    std::vector<std::string> expected;
    for (int level = 0; level < 40; ++level) {
        tree.file(at + "b/leaf.jpg");
        tree.file(at + "c.jpg");
        at += "a/";
    }
    tree.file(at + "end.jpg");
    auto const result = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->items.size(), 81u);
    EXPECT_EQ(result->items.front().name, at + "end.jpg");
    EXPECT_EQ(result->items.back().name, "c.jpg");
    for (std::size_t i = 1; i < result->items.size(); ++i) {
        EXPECT_TRUE(platform::relative_less(result->items[i - 1].path, result->items[i].path))
            << result->items[i - 1].name << " before " << result->items[i].name;
    }
    EXPECT_TRUE(result->warnings.empty());
}

TEST(Scan, BranchingTreeComesOutWholeAndInOrder)
{
    // Four levels of four folders, with pictures named before, between and after them: the
    // items come out in the order of their relative paths, and a limit hit midway closes
    // every handle.
    TempTree tree;
    std::vector<std::string> expected;
    auto const fill = [&](auto const& self, std::string const& at, int depth) -> void {
        for (char c : std::string("aceg")) {
            std::string const picture = at + std::string(1, c) + ".jpg";
            tree.file(picture, "");
            expected.push_back(picture);
            if (depth == 4) continue;
            std::string const folder = at + std::string(1, static_cast<char>(c + 1));
            tree.folder(folder);
            self(self, folder + "/", depth + 1);
        }
    };
    fill(fill, "", 1);
    std::sort(expected.begin(), expected.end(),
              [](std::string const& a, std::string const& b) { return platform::relative_less(a, b); });
    ASSERT_EQ(expected.size(), 4u + 16u + 64u + 256u);

    auto const folder = open(tree);
    std::size_t const before = testing::open_file_handles();
    auto const result = scan(folder, true, scan_entry_limit);
    ASSERT_TRUE(result);
    EXPECT_EQ(names(*result), expected);
    EXPECT_TRUE(result->warnings.empty());
    auto const over = scan(folder, true, 300);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ApiError::scan_limit());
    EXPECT_EQ(testing::open_file_handles(), before);
}

TEST(Scan, CombIsWalkedWithBoundedHandlesAndAsksAtEveryFolder)
{
    // 100 levels, far more than the walk keeps handles for: coming back up to each "b" climbs
    // through ".." instead of walking down again from the top.
    TempTree tree;
    auto const expected = comb(tree, 100, "p.jpg");
    auto const folder = open(tree);
    std::size_t const before = testing::open_file_handles();
    std::size_t most = 0;
    int asked = 0;
    auto const result = scan(folder, true, scan_entry_limit, std::chrono::steady_clock::now, [&] {
        ++asked;
        most = std::max(most, testing::open_file_handles());
        return false;
    });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(names(*result), expected);
    EXPECT_TRUE(result->warnings.empty());
    // The scanned folder's duplicate, sixteen folders on the way down and the one just opened.
    EXPECT_LE(most, before + 18);
    // Each of the 200 folders below is entered once, and the client asked there.
    EXPECT_GE(asked, 200);
    EXPECT_EQ(testing::open_file_handles(), before);
}

TEST(Scan, TimeLimitAndDepartedClientAreHeardWhileCrossingFoldersWithoutEntries)
{
    // 100 levels of empty "b" folders: 200 entries, all listed on the way down, fewer than the
    // count at which entries ask for the client; the way back up enters 100 folders and lists
    // nothing, and must still hear both.
    TempTree tree;
    comb(tree, 100, "");
    constexpr int entries = 200;
    struct Case {
        char const* what;
        int clock_passes_after;  // readings; 0: never
        bool client_gone;
        ApiError expected;
    };
    Case const cases[] = {
        {"a clock that passes the limit after more readings than the start and every entry", entries + 2, false,
         ApiError::scan_limit()},
        {"a client gone from the start", 0, true, abandoned_error()},
    };
    for (Case const& c : cases) {
        int readings = 0;
        Clock const clock = [&] {
            ++readings;
            auto const late = c.clock_passes_after != 0 && readings >= c.clock_passes_after;
            return std::chrono::steady_clock::time_point{} +
                   (late ? std::chrono::seconds(31) : std::chrono::seconds(0));
        };
        auto const result = scan(open(tree), true, scan_entry_limit, clock, [&] { return c.client_gone; });
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what;
    }
}

TEST(Scan, AFolderMovedOutOfPlaceDuringTheScanFailsIt)
{
    for (bool const outside : {false, true}) {
        TempTree tree;
        TempTree away;
        comb(tree, 24, "p.jpg");
        auto const folder = open(tree);
        std::size_t const before = testing::open_file_handles();
        int asked = 0;
        auto const result = scan(folder, true, scan_entry_limit, std::chrono::steady_clock::now, [&] {
            // At the bottom, the second level and all beneath it go elsewhere; the walk then
            // climbs back to the "b" folders above it.
            if (++asked == 24) {
                std::filesystem::rename(tree.path("a/a"), outside ? away.path("moved") : tree.path("moved"));
            }
            return false;
        });
        ASSERT_FALSE(result) << outside;
        EXPECT_EQ(result.error().message,
                  "Cannot access this folder: A folder moved during the scan. Choose an accessible folder.")
            << outside;
        EXPECT_EQ(testing::open_file_handles(), before) << outside;
    }
}

TEST(Scan, AnItemPastTheLongestPathIsLeftOutAndCounted)
{
    // Twenty folders of 200-byte names make a relative path of 4,019 bytes: a picture of 76
    // bytes beneath them makes exactly 4,096, one of 77 a byte more. Made one name at a time,
    // as the whole path is longer than the system lets one be spelled.
    TempTree tree;
    std::string const name(200, 'n');
    int const root_fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    std::vector<int> levels{root_fd};
    for (int level = 0; level < 20; ++level) {
        ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
        levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
    }
    std::string const fits = std::string(72, 'f') + ".jpg";
    std::string const over = std::string(73, 'o') + ".jpg";
    for (auto const& picture : {fits, over, std::string("short.jpg")}) {
        int const fd = ::openat(levels.back(), picture.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    auto const result = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0].path.size(), 4096u);
    EXPECT_TRUE(result->items[0].path.ends_with("/" + fits));
    EXPECT_TRUE(result->items[1].path.ends_with("/short.jpg"));
    EXPECT_EQ(result->warnings, std::vector<std::string>{"Skipped 1 inaccessible entries."});

    // Halved, so that the tree can be removed by its paths.
    EXPECT_EQ(::renameat(levels[10], name.c_str(), root_fd, "rest"), 0);
    for (int const fd : levels) ::close(fd);
}

TEST(Scan, StopsOnceItsClientHasGone)
{
    TempTree tree;
    for (int i = 0; i < 3000; ++i) tree.file("f" + std::to_string(i) + ".jpg", "");
    int asked = 0;
    auto const result =
        scan(open(tree), false, scan_entry_limit, std::chrono::steady_clock::now, [&] { return ++asked > 1; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), abandoned_error());
    EXPECT_EQ(asked, 2);  // asked every 1,024 entries, not at each one
}

TEST(Scan, HundredThousandEntriesPassAndOneMoreFails)
{
    TempTree tree;
    // 100 folders of 999 files, plus the 100 folders themselves: 100,000 entries.
    for (int d = 0; d < 100; ++d) {
        std::string const folder = tree.folder("d" + std::to_string(d)).string();
        for (int f = 0; f < 999; ++f) {
            int const fd =
                ::open((folder + "/" + std::to_string(f) + ".jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    auto const full = scan(open(tree), true, scan_entry_limit);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->items.size(), 99'900u);
    tree.file("one-more.txt");
    auto const over = scan(open(tree), true, scan_entry_limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ApiError::scan_limit());
}

}  // namespace
}  // namespace orvessa
