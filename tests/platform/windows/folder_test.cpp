// Folder handles on real Windows folders: children opened only as folders, files only as
// files, listings that read every entry across many reads, handles that lock their folder
// against renaming, and no handle left open.
#include "platform/folder.hpp"

#include "catalog/scan.hpp"
#include "platform/paths.hpp"
#include "platform/windows/system_error.hpp"
#include "support/windows_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

namespace orvessa::platform {
namespace {

using testing::WindowsTree;

// Opens a path as a root folder and throws on failure, so a fixture helper can return a Folder
// directly and a failure still ends the test with its message.
Folder open_or_die(std::wstring const& path)
{
    auto folder = Folder::open_root(path);
    if (!folder) throw std::runtime_error("cannot open the tree: " + folder.error().message());
    return std::move(*folder);
}

// Maps each listed name to its kind, reporting a failed listing or an error entry as a test
// failure but carrying on; with no listing it returns an empty map.
std::map<NativeName, EntryKind> entries_of(Folder const& folder)
{
    std::map<NativeName, EntryKind> kinds;
    auto listing = folder.list();
    EXPECT_TRUE(listing) << listing.error().message();
    if (!listing) return kinds;
    while (auto entry = listing->next()) {
        EXPECT_NE(entry->kind, EntryKind::error) << entry->error.message();
        kinds[entry->name] = entry->kind;
    }
    return kinds;
}

// Each test starts from two folders, one with a leading dot, and file.jpg holding the ten bytes
// 0123456789.
class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree_.folder(L"sub");
        tree_.folder(L".hidden");
        tree_.file(L"file.jpg", "0123456789");
    }
    // A folder handle of the tree's root, opened as a root is.
    Folder root() const { return open_or_die(tree_.path() + L"\\"); }
    WindowsTree tree_;
};

TEST_F(WindowsFolder, ListingGivesEveryEntryWithItsKindAndIndependentPositions)
{
    Folder const folder = root();
    // A file is reported as other, and the dot folder is listed like any other folder.
    std::map<NativeName, EntryKind> const expected{
        {L"sub", EntryKind::folder}, {L".hidden", EntryKind::folder}, {L"file.jpg", EntryKind::other}};
    EXPECT_EQ(entries_of(folder), expected);

    // Positions are per listing: first takes one entry, second is read to its end, then first
    // resumes from where it stopped, which is why first_count starts at 1; both must count all
    // three entries.
    auto first = folder.list();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->next());
    auto second = folder.list();
    ASSERT_TRUE(second);
    std::size_t second_count = 0;
    while (second->next()) ++second_count;
    std::size_t first_count = 1;
    while (first->next()) ++first_count;
    EXPECT_EQ(first_count, expected.size());
    EXPECT_EQ(second_count, expected.size());
    EXPECT_FALSE(first->next()) << "an ended listing stays ended";
}

TEST_F(WindowsFolder, ListingLargerThanOneReadReturnsEveryEntryOnce)
{
    // Long names, so that the entries take several reads of the listing's buffer.
    std::wstring const padding(60, L'x');
    tree_.folder(L"many");
    // 1500 names of 65 to 68 characters each, e.g. 1499 followed by sixty x and .jpg; the count
    // and the last-created name show that no entry is lost between reads.
    for (int i = 0; i < 1500; ++i) tree_.file(L"many\\" + std::to_wstring(i) + padding + L".jpg");
    Folder const many = open_or_die(tree_.path(L"many"));
    auto const entries = entries_of(many);
    EXPECT_EQ(entries.size(), 1500u);
    EXPECT_TRUE(entries.contains(L"1499" + padding + L".jpg"));
}

TEST_F(WindowsFolder, OpenChildTakesOnlyAFolderAtThatName)
{
    Folder const folder = root();
    EXPECT_TRUE(folder.open_child(L"sub"));
    EXPECT_TRUE(folder.open_child(L".hidden"));
    struct Case {
        std::wstring name;
        DWORD error;
    };
    // Each refusal has its own system error: a file is not a directory, a missing name is not
    // found, and an empty name, a path of several components or a name with an embedded NUL is an
    // invalid name; the explicit length 5 keeps the NUL and the x in the name.
    Case const cases[] = {
        {L"file.jpg", ERROR_DIRECTORY},
        {L"missing", ERROR_FILE_NOT_FOUND},
        // Never the folder itself, nor a step past it, nor the folder a NUL would cut the name to.
        {L"", ERROR_INVALID_NAME},
        {L"sub\\..\\sub", ERROR_INVALID_NAME},
        {std::wstring(L"sub\0x", 5), ERROR_INVALID_NAME},
    };
    for (auto const& c : cases) {
        auto const child = folder.open_child(c.name);
        ASSERT_FALSE(child) << name_text(c.name);
        EXPECT_EQ(child.error(), windows::windows_error(c.error))
            << name_text(c.name) << ": " << child.error().message();
    }
    EXPECT_FALSE(Folder::open_root(tree_.path(L"file.jpg") + L"\\"));
    EXPECT_FALSE(Folder::open_root(tree_.path(L"missing") + L"\\"));
}

TEST_F(WindowsFolder, OpenFileAcceptsOnlyAFile)
{
    Folder const folder = root();
    auto const file = folder.open_file(L"file.jpg");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->size().value(), 10u);
    std::array<std::byte, 4> bytes{};
    // Reading 4 bytes at offset 8 of the 10-byte file gets only 2, the first being '8'; at the end
    // or far past it a read returns 0 rather than failing.
    EXPECT_EQ(file->read_at(8, bytes).value(), 2u);
    EXPECT_EQ(static_cast<char>(bytes[0]), '8');
    EXPECT_EQ(file->read_at(10, bytes).value(), 0u);
    EXPECT_EQ(file->read_at(1000, bytes).value(), 0u);

    // Only files open: a folder, a missing name, an empty name and a name with a NUL inside its 13
    // characters are refused.
    EXPECT_FALSE(folder.open_file(L"sub"));
    EXPECT_FALSE(folder.open_file(L"missing.jpg"));
    EXPECT_FALSE(folder.open_file(L""));
    EXPECT_FALSE(folder.open_file(std::wstring(L"file.jpg\0.txt", 13)));
}

TEST_F(WindowsFolder, AnOpenFolderCannotBeRenamedAndADuplicateOutlivesItsOriginal)
{
    tree_.folder(L"album\\inner");
    std::optional<Folder> original = open_or_die(tree_.path(L"album"));
    EXPECT_FALSE(::MoveFileW(tree_.path(L"album").c_str(), tree_.path(L"moved").c_str()));

    // The duplicate is a separate handle: after the original is closed it still lists album's one
    // entry, opens inner and blocks the rename; once it too is closed the rename succeeds.
    auto duplicated = original->duplicate();
    ASSERT_TRUE(duplicated);
    std::optional<Folder> copy = std::move(*duplicated);
    original.reset();
    EXPECT_EQ(entries_of(*copy).size(), 1u);
    EXPECT_TRUE(copy->open_child(L"inner"));
    EXPECT_FALSE(::MoveFileW(tree_.path(L"album").c_str(), tree_.path(L"moved").c_str()));

    copy.reset();
    EXPECT_TRUE(::MoveFileW(tree_.path(L"album").c_str(), tree_.path(L"moved").c_str()));
}

TEST_F(WindowsFolder, OpenParentOpensTheFolderRecordedOnTheWayDown)
{
    tree_.folder(L"album\\inner");
    Folder const folder = root();
    auto const album = folder.open_child(L"album");
    ASSERT_TRUE(album);
    // The identities of album and the root must differ, so the comparison after open_parent picks
    // out album and not its parent.
    auto const album_identity = album->identity();
    auto const root_identity = folder.identity();
    ASSERT_TRUE(album_identity && root_identity);
    EXPECT_NE(*album_identity, *root_identity);
    auto const inner = album->open_child(L"inner");
    ASSERT_TRUE(inner);
    // open_parent is given the identity recorded on the way down and must return a folder with
    // that identity, one that contains inner.
    auto const back = inner->open_parent(*album_identity);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->identity().value(), *album_identity);
    EXPECT_EQ(entries_of(*back).count(L"inner"), 1u);

    // An identity that names no folder any more opens nothing.
    tree_.folder(L"album\\gone");
    // The handle to gone is closed at the end of the block, before the folder is removed, leaving
    // only its identity.
    FolderIdentity gone_identity;
    {
        auto const gone = album->open_child(L"gone");
        ASSERT_TRUE(gone);
        gone_identity = gone->identity().value();
    }
    ASSERT_TRUE(::RemoveDirectoryW(tree_.path(L"album\\gone").c_str()));
    EXPECT_FALSE(inner->open_parent(gone_identity));
}

// Deeper than the handles a scan keeps: the walk climbs back to each folder by its file ID.
TEST_F(WindowsFolder, AScanDeeperThanItsHandlesComesBackUpInOrder)
{
    // Level n makes b with p.jpg under n nested a folders, so level 0 gives b\p.jpg and level 2
    // a\a\b\p.jpg; the folder call after the loop adds an empty chain of 24 a folders.
    std::wstring at;
    std::vector<std::string> expected;
    for (int level = 0; level < 24; ++level) {
        tree_.folder(at + L"b");
        tree_.file(at + L"b\\p.jpg");
        std::string name;
        for (int i = 0; i < level; ++i) name += "a\\";
        expected.push_back(name + "b\\p.jpg");
        at += L"a\\";
    }
    tree_.folder(at);
    // Within each folder a comes before b and b before file.jpg, so the deepest p.jpg is found
    // first; reversing the levels gives that order, and the fixture's file ends it.
    std::reverse(expected.begin(), expected.end());
    expected.push_back("file.jpg");  // the fixture's own
    auto const result = scan(root(), true, scan_entry_limit);
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::string> names;
    for (auto const& item : result->items) names.push_back(item.name);
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(result->warnings.empty());
}

TEST_F(WindowsFolder, EveryHandleIsClosedOnSuccessAndFailure)
{
    tree_.file(L"sub\\inner.jpg");
    // Three rounds run the success and failure paths of opening, duplicating, listing and
    // abandoning a listing, so any handle left open would pile up before the renames below.
    for (int round = 0; round < 3; ++round) {
        Folder const folder = root();
        auto const sub = folder.open_child(L"sub");
        ASSERT_TRUE(sub);
        (void)folder.open_child(L"file.jpg");
        (void)folder.open_child(L"missing");
        (void)sub->duplicate();
        (void)sub->open_file(L"inner.jpg");
        (void)sub->open_file(L"missing.jpg");
        (void)folder.open_file(L"sub");
        (void)entries_of(*sub);
        auto unfinished = sub->list();  // dropped part-way through
        if (unfinished) (void)unfinished->next();
        (void)Folder::open_root(tree_.path(L"file.jpg") + L"\\");
    }
    // A handle left open on the folder, or on anything inside it, would keep it from being
    // renamed (Wine does not count a process's handles, so that cannot tell).
    EXPECT_TRUE(::MoveFileW(tree_.path(L"sub").c_str(), tree_.path(L"moved").c_str()));
    // The root folder must be renamable too; the next line restores its name for the fixture.
    EXPECT_TRUE(::MoveFileW(tree_.path().c_str(), (tree_.path() + L"-moved").c_str()));
    ::MoveFileW((tree_.path() + L"-moved").c_str(), tree_.path().c_str());
}

TEST(WindowsRoots, ProfileFolderFirstThenTheDriveRootsThatExist)
{
    // The value is copied into a string before the variable changes, and a null pointer is told
    // apart from an empty value so an unset variable is restored as unset.
    auto const saved = _wgetenv(L"USERPROFILE");
    std::wstring const saved_profile = saved != nullptr ? saved : L"";

    // A profile path that does not exist still comes first, and removing the variable leaves
    // exactly the rest of the list.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", L"C:\\no\\such\\profile"));
    std::vector<NativePath> const with_profile = root_paths();
    ASSERT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", nullptr));
    std::vector<NativePath> const without_profile = root_paths();
    ::SetEnvironmentVariableW(L"USERPROFILE", saved != nullptr ? saved_profile.c_str() : nullptr);

    ASSERT_FALSE(with_profile.empty());
    EXPECT_EQ(with_profile[0].native(), L"C:\\no\\such\\profile") << "the profile folder is listed unchecked";
    EXPECT_EQ(std::vector<NativePath>(with_profile.begin() + 1, with_profile.end()), without_profile);
    ASSERT_FALSE(without_profile.empty());
    std::wstring previous;
    for (auto const& root : without_profile) {
        std::wstring const& text = root.native();
        // Each drive root is three characters, a letter then :\, and each compares greater than
        // the one before, starting from the empty string, so the list is strictly ascending.
        ASSERT_EQ(text.size(), 3u);
        EXPECT_EQ(text.substr(1), L":\\");
        EXPECT_GT(text, previous) << "in letter order";
        previous = text;
    }
    EXPECT_NE(std::find(without_profile.begin(), without_profile.end(), NativePath(L"C:\\")), without_profile.end());
}

}  // namespace
}  // namespace orvessa::platform
