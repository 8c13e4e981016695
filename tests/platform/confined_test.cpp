// The confined walk on real folders: one name at a time from "/", no links, no parent steps,
// the first failing component decides, and no handle outlives a failure.
#include "platform/confined.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace orvessa {
namespace {

using platform::Errc;
using platform::Folder;
using platform::open_absolute;
using platform::open_beneath;
using testing::open_file_handles;
using testing::TempTree;

// The error a caller names for a relative path that is not plain names.
std::error_code const refused_name = std::make_error_code(std::errc::invalid_argument);

// The names in a folder, to tell which folder a handle holds.
std::set<std::string> names_in(Folder const& folder)
{
    std::set<std::string> names;
    auto listing = folder.list();
    // A listing that cannot be read gives an empty set, so a wrong handle fails the comparison
    // instead of stopping the test.
    if (!listing) return names;
    while (auto entry = listing->next()) names.insert(entry->name);
    return names;
}

// The tree holds a folder of photos with a marker file and a plain text file, a real folder with
// an inner one, a link at the root to the real folder, and a link among the photos to the trips
// folder.
class ConfinedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree_.folder("photos");
        tree_.folder("photos/trips");
        tree_.file("photos/trips/marker-trips");
        tree_.file("photos/note.txt");
        tree_.folder("real");
        tree_.folder("real/inner");
        tree_.link("link", tree_.path("real"));
        tree_.link("photos/link-to-trips", tree_.path("photos/trips"));
    }
    TempTree tree_;
};

TEST_F(ConfinedTest, EverySpellingOfAFolderOpensThatFolder)
{
    // The trips folder is recognised by its only entry, the marker file.
    std::set<std::string> const trips{"marker-trips"};
    // Doubled slashes, trailing slashes and "." components all reach the same folder; only ".." is
    // refused.
    for (std::string relative : {"photos/trips", "photos//trips/", "photos/./trips", "./photos/trips/."}) {
        auto const folder = open_absolute(tree_.path(relative));
        ASSERT_TRUE(folder) << relative << ": " << folder.error().message();
        EXPECT_EQ(names_in(*folder), trips) << relative;
    }
    auto const root = open_absolute("/");
    ASSERT_TRUE(root);
    // On Linux the system root holds proc, which shows that "/" opened the real root.
    EXPECT_TRUE(names_in(*root).contains("proc"));
    EXPECT_TRUE(open_absolute("//"));
}

TEST_F(ConfinedTest, RefusalsCarryTheirExactText)
{
    struct Case {
        std::string path;
        std::vector<std::string> texts;  // any of these
    };
    // Whether a link gives ENOTDIR or ELOOP depends on the system, so either text is accepted.
    std::string const link_texts[] = {"Not a directory", "Too many levels of symbolic links"};
    // Relative paths, including one starting with "~", are all refused with one text. A NUL inside
    // the path is refused as an invalid argument instead of being cut short at the NUL.
    Case const cases[] = {
        {"", {"An absolute path is required"}},
        {"photos", {"An absolute path is required"}},
        {"./photos", {"An absolute path is required"}},
        {"~/photos", {"An absolute path is required"}},
        {tree_.path("photos/../photos"), {"Parent traversal is not allowed"}},
        {tree_.path("photos/trips/.."), {"Parent traversal is not allowed"}},
        // Left to right: the missing name is met before the parent step.
        {tree_.path("missing/../photos"), {"No such file or directory"}},
        {tree_.path("photos/note.txt"), {"Not a directory"}},
        {tree_.path("photos/note.txt/x"), {"Not a directory"}},
        // A link refused at the end, in the middle, and even when its target is a folder that
        // its own path opens.
        {tree_.path("link"), {link_texts[0], link_texts[1]}},
        {tree_.path("link/inner"), {link_texts[0], link_texts[1]}},
        {tree_.path("photos/link-to-trips"), {link_texts[0], link_texts[1]}},
        {tree_.path("photos") + std::string("\0/trips", 7), {"Invalid argument"}},
    };
    for (auto const& c : cases) {
        auto const folder = open_absolute(c.path);
        ASSERT_FALSE(folder) << c.path;
        // The message text is compared, not just the error code, because these texts are what a
        // caller sees.
        std::string const text = folder.error().message();
        EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end()) << c.path << ": " << text;
    }
    // The same folder opens through its real path, so the link cases above fail because of the
    // link, not because of what it points to.
    EXPECT_TRUE(open_absolute(tree_.path("real/inner")));
    // The refusal is also a code of the platform's own error enum, so callers can compare codes
    // instead of texts.
    EXPECT_EQ(open_absolute("rel").error(), make_error_code(Errc::absolute_path_required));
}

TEST_F(ConfinedTest, OpenBeneathWalksADuplicateAndTakesNamesOnly)
{
    // open_beneath takes a base folder, a relative path and the error code to return for a path
    // that is not plain names.
    auto const base = open_absolute(tree_.path());
    ASSERT_TRUE(base);
    auto const trips = open_beneath(*base, "photos/trips", refused_name);
    ASSERT_TRUE(trips);
    EXPECT_EQ(names_in(*trips), std::set<std::string>{"marker-trips"});
    // An empty relative path opens the base folder itself.
    auto const same = open_beneath(*base, "", refused_name);
    ASSERT_TRUE(same);
    EXPECT_TRUE(names_in(*same).contains("photos"));

    for (std::string relative : {"photos/../real", "/photos", "..", "photos/trips/.."}) {
        // Absolute paths and ".." steps each give back exactly the error the caller passed in.
        auto const refused = open_beneath(*base, relative, refused_name);
        ASSERT_FALSE(refused) << relative;
        EXPECT_EQ(refused.error(), refused_name) << relative;
    }
    // A link in a relative path stops the walk.
    EXPECT_FALSE(open_beneath(*base, "link/inner", refused_name));
    // Walking beneath the base leaves it open and usable, so each walk starts from a copy of the
    // handle.
    EXPECT_TRUE(names_in(*base).contains("photos")) << "the base handle is untouched";
}

TEST_F(ConfinedTest, NoHandleOutlivesAWalk)
{
    std::string const paths[] = {
        tree_.path("photos/trips"),   tree_.path("photos/trips/.."), tree_.path("link/inner"),
        tree_.path("photos/missing"), tree_.path("photos/note.txt"), "relative",
    };
    // Twenty rounds of opens that succeed and opens that fail: leaking even one descriptor per
    // call would leave the count at least 20 above where it started.
    std::size_t const before = open_file_handles();
    for (int round = 0; round < 20; ++round) {
        // Each result is dropped at once, so its handle must be closed as soon as it is discarded.
        for (auto const& path : paths) (void)open_absolute(path);
        auto const base = open_absolute(tree_.path());
        ASSERT_TRUE(base);
        (void)open_beneath(*base, "photos/trips", refused_name);
        (void)open_beneath(*base, "photos/missing/x", refused_name);
        (void)open_beneath(*base, "photos/../x", refused_name);
    }
    EXPECT_EQ(open_file_handles(), before);
}

}  // namespace
}  // namespace orvessa
