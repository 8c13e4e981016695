// The listing's pieces in process: the form decoding of its query, the exact JSON, and the
// order in which a listing registers folders, seen where the registry runs out of room.
#include "browse/listing.hpp"

#include "platform/confined.hpp"
#include "platform/paths.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace orvessa {
namespace {

using testing::TempTree;

// Every case decodes and both fields are compared. Keys match only exactly, so Path and
// DIRECTORYID are unknown and ignored, and a key with no '=' counts as an empty value.
TEST(BrowseQuery, DecodedAsAnHtmlForm)
{
    using Field = std::optional<std::string>;
    struct Case {
        std::string_view raw;
        Field path, directory_id;
    };
    Case const cases[] = {
        {"", {}, {}},
        {"path=%2Fphotos%2Fmy+trips", "/photos/my trips", {}},
        {"path=/photos/a%2Bb%20c", "/photos/a+b c", {}},
        {"directoryId=abc&other=1&Path=/x&DIRECTORYID=y", {}, "abc"},
        {"path=", "", {}},
        {"path", "", {}},
        {"path=&directoryId=", "", ""},
        {"&&path=/a&&", "/a", {}},
        {"pa%74h=/encoded-key", "/encoded-key", {}},
        {"path=/a=b", "/a=b", {}},
        {"path=100%25%zz%4", "100%%zz%4", {}},  // a "%" without two hex digits stays
        {"path=/caf%C3%A9", "/caf\xc3\xa9", {}},
        {"path=/caf%E9", "/caf\xef\xbf\xbd", {}},  // not UTF-8: replaced, as a form decoder does
        {"path=/a%00b", std::string("/a\0b", 4), {}},
        {"other=1&other=2&path=/p", "/p", {}},  // repeated unknown keys are ignored too
    };
    for (auto const& c : cases) {
        auto const query = decode_browse_query(c.raw);
        ASSERT_TRUE(query) << c.raw << ": " << query.error().message;
        EXPECT_EQ(query->path, c.path) << c.raw;
        EXPECT_EQ(query->directory_id, c.directory_id) << c.raw;
    }

    // A known key given twice is refused, even when both values are equal or the repeat is
    // percent-encoded, as in pa%74h.
    for (std::string_view raw :
         {"path=a&path=b", "path=&path=", "path&path", "path=a&pa%74h=a", "directoryId=x&directoryId=x"}) {
        auto const query = decode_browse_query(raw);
        ASSERT_FALSE(query) << raw;
        EXPECT_EQ(query.error().status, 400u) << raw;
        EXPECT_EQ(query.error().code, "invalidRequest") << raw;
        EXPECT_TRUE(query.error().message.starts_with("Failed to deserialize query string: ")) << query.error().message;
        // The fixed phrase must be followed by some description of the error.
        EXPECT_GT(query.error().message.size(), std::string_view("Failed to deserialize query string: ").size());
    }
}

// Members come out compactly in the order current, parent, roots, directories, and an absent
// parent is written as null.
TEST(ListingJson, CompactMembersInOrderWithNullParent)
{
    Listing const at_root{
        {"aa", "/", "/"},
        std::nullopt,
        {{"bb", "home", "/home/u"}},
        {},
    };
    EXPECT_EQ(listing_json(at_root), R"({"current":{"id":"aa","name":"/","path":"/"},"parent":null,)"
                                     R"("roots":[{"id":"bb","name":"home","path":"/home/u"}],"directories":[]})");

    Listing const nested{
        {"cc", "a\"b\\c", "/x/a\"b\\c"},
        Directory{"dd", "x", "/x"},
        {},
        {{"ee", "caf\xef\xbf\xbd", "/x/a\"b\\c/caf\xef\xbf\xbd"}},
    };
    // Quotes and backslashes are escaped; other text stays UTF-8.
    EXPECT_EQ(
        listing_json(nested),
        R"({"current":{"id":"cc","name":"a\"b\\c","path":"/x/a\"b\\c"},"parent":{"id":"dd","name":"x","path":"/x"},)"
        R"("roots":[],"directories":[{"id":"ee","name":"caf)"
        "\xef\xbf\xbd"
        R"(","path":"/x/a\"b\\c/caf)"
        "\xef\xbf\xbd"
        R"("}]})");
}

// Fills a fresh registry with unrelated folders until `room` entries are left.
void leave_room(AppState const& state, std::size_t room)
{
    // Starts from what the fresh state already holds, so only the missing entries are added, and
    // none when the registry is already that full.
    for (std::size_t i = state.directories().size(); i < DirectoryRegistry::capacity - room; ++i) {
        ASSERT_TRUE(state.directory("/filler/" + std::to_string(i)));
    }
}

// Each case leaves room for one more step of the registration order and checks which paths got in
// before the capacity error. The final listing gets exactly enough room and fills the registry.
TEST(ListFolder, RegistersSubfoldersThenRootsThenCurrentThenParent)
{
    TempTree tree;
    tree.folder("b");
    tree.folder("a");
    std::size_t roots_kept = 0;
    // Only roots that open are counted, since the listing skips the rest; their number sets how
    // much room the root step needs.
    for (auto const& root : platform::root_paths()) roots_kept += platform::open_absolute(root) ? 1u : 0u;

    boost::asio::thread_pool pool(1);
    std::string const full = "Directory browser capacity reached. Restart the app to browse more folders.";
    struct Case {
        std::size_t room;
        std::vector<std::string> known, unknown;  // registered, and not, after the failed listing
    };
    std::string const a = tree.path("a");
    std::string const b = tree.path("b");
    std::string const current = tree.path();
    std::string const parent = tree.root().parent_path().native();
    // With room 1 only subfolder a fits, so subfolders go first and in name order. 2 + roots_kept
    // adds b and the kept roots, and one more adds the current folder. The parent, registered
    // last, is missing in every case.
    Case const cases[] = {
        {1, {a}, {b, current, parent}},
        {2 + roots_kept, {a, b, "/"}, {current, parent}},
        {3 + roots_kept, {a, b, "/", current}, {parent}},
    };
    for (auto const& c : cases) {
        // A fresh state for each case, since registrations left over from an earlier case would
        // use up the room.
        AppState const state = AppState::create("/", 0, pool);
        leave_room(state, c.room);
        auto const listing = list_folder(state, current);
        ASSERT_FALSE(listing) << c.room;
        EXPECT_EQ(listing.error(), ApiError::capacity(full));
        for (auto const& path : c.known) EXPECT_TRUE(state.directory(path)) << c.room << " " << path;
        for (auto const& path : c.unknown) EXPECT_FALSE(state.directory(path)) << c.room << " " << path;
    }

    AppState const state = AppState::create("/", 0, pool);
    leave_room(state, 4 + roots_kept);
    auto const listing = list_folder(state, current);
    ASSERT_TRUE(listing) << listing.error().message;
    // Four plus the kept roots is exactly what a full listing registers, so the registry ends at
    // capacity.
    EXPECT_EQ(state.directories().size(), DirectoryRegistry::capacity);
    // Lets the pool's thread finish any work the listings posted before the test ends.
    pool.join();
}

}  // namespace
}  // namespace orvessa
