// The confined walk with Windows paths on real folders: every spelling of a folder opens it,
// drive-relative and rootless paths are refused, a verbatim prefix alone has no root, and the
// first failing component decides.
#include "platform/confined.hpp"

#include "platform/paths.hpp"
#include "support/windows_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>

namespace orvessa {
namespace {

using platform::Errc;
using platform::Folder;
using platform::NativeName;
using platform::open_absolute;
using platform::open_beneath;
using testing::WindowsTree;

// The error a caller names for a relative path that is not plain names.
std::error_code const refused_name = std::make_error_code(std::errc::invalid_argument);

// Gathers the names a listing yields; a folder that cannot be listed gives an empty set, so the
// comparison that follows fails instead of the test stopping.
std::set<NativeName> names_in(Folder const& folder)
{
    std::set<NativeName> names;
    auto listing = folder.list();
    if (!listing) return names;
    while (auto entry = listing->next()) names.insert(entry->name);
    return names;
}

// Takes the text by value and changes every from to to, as used to turn each backslash of a path
// into a forward slash.
std::wstring replaced(std::wstring text, wchar_t from, wchar_t to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// Each test gets photos\trips holding only marker-trips, so a folder whose listing is exactly that
// one name is known to be trips, plus a file photos\note.txt that must not open as a folder.
class WindowsConfined : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree_.folder(L"photos\\trips");
        tree_.file(L"photos\\trips\\marker-trips");
        tree_.file(L"photos\\note.txt");
    }
    WindowsTree tree_;
};

TEST_F(WindowsConfined, EverySpellingOfAFolderOpensThatFolder)
{
    std::wstring const trips = tree_.path(L"photos\\trips");
    ASSERT_EQ(trips[1], L':') << "the temporary folder is on a drive";
    std::wstring lower_drive = trips;
    // The drive check above makes index 0 the drive letter, so only its case changes, e.g. a path
    // starting C: becomes one starting c:.
    lower_drive[0] = static_cast<wchar_t>(std::towlower(lower_drive[0]));
    // Spellings: forward slashes, a . component with a trailing backslash, a doubled backslash
    // with a trailing ., the lower-case drive, and the verbatim prefix; each must list just
    // marker-trips.
    for (std::wstring const& spelling : {trips, replaced(trips, L'\\', L'/'), tree_.path(L"photos\\.\\trips\\"),
                                         tree_.path(L"photos\\\\trips\\."), lower_drive, L"\\\\?\\" + trips}) {
        auto const folder = open_absolute(spelling);
        ASSERT_TRUE(folder) << platform::name_text(spelling) << ": " << folder.error().message();
        EXPECT_EQ(names_in(*folder), std::set<NativeName>{L"marker-trips"}) << platform::name_text(spelling);
    }
    // Drive roots in both slash forms and in verbatim form are recognised by an entry named
    // windows in their listing.
    for (std::wstring root : {L"C:\\", L"c:/", L"\\\\?\\C:\\"}) {
        auto const folder = open_absolute(root);
        ASSERT_TRUE(folder) << platform::name_text(root) << ": " << folder.error().message();
        EXPECT_TRUE(names_in(*folder).contains(L"windows")) << platform::name_text(root);
    }
}

TEST_F(WindowsConfined, RefusalsCarryTheirExactText)
{
    struct Case {
        std::wstring path;
        std::string text;
    };
    Case const cases[] = {
        {tree_.path(L"photos\\..\\photos\\trips"), "Parent traversal is not allowed"},
        {L"C:Photos", "An absolute path is required"},
        {L"\\Photos", "An absolute path is required"},
        {L"Photos", "An absolute path is required"},
        {L"", "An absolute path is required"},
        {L"\\\\?\\C:", "Invalid root"},
        {L"\\\\?\\UNC\\server\\share", "Invalid root"},
        {L"\\\\.\\C:", "Invalid root"},
    };
    for (auto const& c : cases) {
        auto const folder = open_absolute(c.path);
        ASSERT_FALSE(folder) << platform::name_text(c.path);
        EXPECT_EQ(folder.error().message(), c.text) << platform::name_text(c.path);
    }
    // The first failing component decides: the missing name, not the parent step after it.
    auto const missing = open_absolute(tree_.path(L"missing\\..\\photos"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), open_absolute(tree_.path(L"missing")).error());
    EXPECT_NE(missing.error(), make_error_code(Errc::parent_traversal));
    EXPECT_FALSE(open_absolute(tree_.path(L"photos\\note.txt")));
    // No handle outlives a failed walk: one would keep its folder from being renamed.
    EXPECT_TRUE(::MoveFileW(tree_.path(L"photos").c_str(), tree_.path(L"moved").c_str()));
    // Renaming the tree's own folder shows that no handle is left on the root either; the next
    // line renames it back so the fixture finds its tree.
    EXPECT_TRUE(::MoveFileW(tree_.path().c_str(), (tree_.path() + L"-moved").c_str()));
    ::MoveFileW((tree_.path() + L"-moved").c_str(), tree_.path().c_str());
}

TEST_F(WindowsConfined, RelativeWalksTakePlainNamesOnly)
{
    auto const photos = open_absolute(tree_.path(L"photos"));
    ASSERT_TRUE(photos);
    // refused_name is the error open_beneath is told to report; a plain name opens the child
    // instead.
    auto const trips = open_beneath(*photos, L"trips", refused_name);
    ASSERT_TRUE(trips);
    EXPECT_EQ(names_in(*trips), std::set<NativeName>{L"marker-trips"});
    // A parent step, a drive-relative name, a rooted name, an absolute path and a bare verbatim
    // prefix must each come back as exactly the error passed in.
    for (std::wstring relative : {L"..\\photos", L"C:trips", L"\\trips", L"C:\\trips", L"\\\\?\\C:"}) {
        auto const refused = open_beneath(*photos, relative, refused_name);
        ASSERT_FALSE(refused) << platform::name_text(relative);
        EXPECT_EQ(refused.error(), refused_name) << platform::name_text(relative);
    }
}

}  // namespace
}  // namespace orvessa
