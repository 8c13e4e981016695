/*
 * Checks CatalogRegistry, which keeps catalogs of media items under issued identifiers, each with
 * a shared folder handle. Time comes from an injected Clock, so FakeClock lets each test move time
 * forward by exact amounts. A catalog expires after 30 minutes idle, and touch, resolve of a known
 * item and slice each reset that idle time. Insert refuses once CatalogRegistry::limit catalogs
 * are live, unless expired ones can be purged first, and remove never purges. A resolved item
 * carries its own folder reference, which keeps the handle open after its catalog is gone.
 */
#include "core/catalog_registry.hpp"

#include "platform/confined.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace orvessa {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    Clock clock()
    {
        // The lambda captures this, so the FakeClock must outlive the registry holding the Clock.
        // In the fixture, time is declared before registry, so it is built first and destroyed
        // last.
        return [this] { return now; };
    }
};

MediaItem item(std::string id) { return {std::move(id), "a.jpg", "a.jpg", "image", "image/jpeg"}; }

class CatalogRegistryTest : public ::testing::Test {
protected:
    SharedFolder folder()
    {
        // Each call opens a fresh handle on the temporary tree's root, which is then shared by
        // whichever catalog it is inserted with.
        return std::make_shared<platform::Folder const>(std::move(*platform::open_absolute(tree.root())));
    }
    testing::TempTree tree;
    FakeClock time;
    CatalogRegistry registry{time.clock()};
};

TEST_F(CatalogRegistryTest, ExpiresAtExactlyThirtyMinutesIdle)
{
    auto const id = registry.insert({item("x")}, folder());
    ASSERT_TRUE(id);
    // Worked: 1800 s minus 1 ms is one millisecond short of expiry, so touch succeeds and restarts
    // the idle time. The next step adds the same amount from that new start, and only a full 1800
    // s with no access expires the catalog.
    time.now += 1800s - 1ms;
    EXPECT_TRUE(registry.touch(*id));  // alive at 1,799.999 s, and seen again now
    time.now += 1800s - 1ms;
    EXPECT_TRUE(registry.resolve(*id, "x"));
    time.now += 1800s;
    // The expired catalog is dropped on this access, which is why size reads zero afterwards.
    auto const gone = registry.touch(*id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Slideshow expired. Choose the folder again.");
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(CatalogRegistryTest, HeartbeatAtTwentyNineMinutesKeepsItForThirtyMore)
{
    auto const id = *registry.insert({}, folder());
    time.now += 29min;
    EXPECT_TRUE(registry.touch(id));
    time.now += 29min;
    EXPECT_TRUE(registry.touch(id));
    time.now += 30min;
    EXPECT_FALSE(registry.touch(id));
}

TEST_F(CatalogRegistryTest, KnownItemTouchesItsCatalogUnknownItemDoesNot)
{
    auto const id = *registry.insert({item("a"), item("b")}, folder());
    auto const created = *registry.last_seen(id);
    time.now += 10min;
    // A failed item lookup leaves last_seen unchanged, so asking for an unknown item cannot keep a
    // catalog alive.
    auto const unknown = registry.resolve(id, "c");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown media item.");
    EXPECT_EQ(registry.last_seen(id), created);
    auto const found = registry.resolve(id, "b");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->item.id, "b");
    EXPECT_EQ(registry.last_seen(id), time.now);
    EXPECT_EQ(registry.resolve("no-such-catalog", "a").error().message, "Slideshow expired. Choose the folder again.");
    // Another letter case is another, unknown identifier.
    std::string upper = id;
    // Identifiers are compared as exact strings, so the upper-cased copy matches nothing.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_FALSE(registry.resolve(upper, "a"));
}

TEST_F(CatalogRegistryTest, SliceCopiesItsWindowAndMarksTheCatalogSeen)
{
    std::vector<MediaItem> items;
    for (char c = 'a'; c <= 'e'; ++c)
        items.push_back({std::string(1, c), "n", std::string(1, c) + ".jpg", "image", "image/jpeg"});
    auto const id = *registry.insert(std::move(items), folder());
    struct Case {
        std::uint64_t start;
        std::size_t count;
        std::string paths;
    };
    // Worked windows: start 1 with count 2 gives b and c, and start 4 with count 10 is clipped to
    // the one item left. Start 5 equals the size and UINT64_MAX is far beyond it; both give an
    // empty slice rather than an error.
    Case const cases[] = {
        {0, 2000, "abcde"}, {1, 2, "bc"}, {4, 10, "e"}, {5, 1, ""}, {UINT64_MAX, 2000, ""},
    };
    for (auto const& c : cases) {
        // Advancing one minute per case makes each last_seen check prove that this slice updated
        // it, not an earlier call.
        time.now += 1min;
        auto const slice = registry.slice(id, c.start, c.count);
        ASSERT_TRUE(slice) << c.start;
        std::string paths;
        for (auto const& item : slice->items) paths += item.path.substr(0, 1);
        EXPECT_EQ(paths, c.paths) << c.start;
        EXPECT_TRUE(slice->folder);
        // Even a slice past the end keeps the catalog alive: the page is still reading it.
        EXPECT_EQ(registry.last_seen(id), time.now) << c.start;
    }
    // The last slice was at time.now, so adding 1800 s lands exactly on expiry.
    time.now += 1800s;
    EXPECT_EQ(registry.slice(id, 0, 1).error().message, "Slideshow expired. Choose the folder again.");
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(CatalogRegistryTest, SixteenAtMostUntilAPurgeMakesRoom)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(*registry.insert({}, folder()));
        time.now += 1s;
    }
    auto const refused = registry.insert({}, folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::capacity("Too many active slideshows. Close unused tabs and retry."));
    // The first has now been idle for 30 minutes; the next creation purges it first.
    time.now = *registry.last_seen(ids.front()) + 1800s;
    EXPECT_TRUE(registry.insert({}, folder()));
    EXPECT_EQ(registry.size(), 16u);
    EXPECT_FALSE(registry.touch(ids.front()));
}

TEST_F(CatalogRegistryTest, RemovalIsSilentAndDoesNotPurge)
{
    auto const id = *registry.insert({}, folder());
    registry.remove("never-issued");
    registry.remove(id);
    registry.remove(id);
    EXPECT_FALSE(registry.touch(id));

    auto const idle = *registry.insert({}, folder());
    // 31 minutes is past the idle limit, yet removing an unknown id does not purge, so size stays
    // 1 until touch finds the catalog expired.
    time.now += 31min;
    registry.remove("other");
    EXPECT_EQ(registry.size(), 1u);  // still there until something purges
    EXPECT_FALSE(registry.touch(idle));
}

TEST_F(CatalogRegistryTest, FolderReferenceOutlivesTheCatalog)
{
    std::size_t const before = testing::open_file_handles();
    auto const id = *registry.insert({item("a")}, folder());
    auto resolved = registry.resolve(id, "a");
    ASSERT_TRUE(resolved);
    registry.remove(id);
    // The media request's reference keeps the handle open and usable.
    EXPECT_TRUE(resolved->folder->list());
    // The count stays one above the baseline for the handle held by the resolved reference, and it
    // drops back when that reference is reset.
    EXPECT_EQ(testing::open_file_handles(), before + 1);
    resolved->folder.reset();
    EXPECT_EQ(testing::open_file_handles(), before);
}

TEST_F(CatalogRegistryTest, ConcurrentCreationsNeverExceedTheLimit)
{
    std::vector<std::thread> threads;
    std::atomic<int> created{0}, refused{0};
    // Eight threads try ten inserts each, 80 in all. Each thread removes its catalogs from i of 0,
    // 3, 6 and 9 and keeps up to six, so 48 would exceed the limit and some inserts must be
    // refused.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto const id = registry.insert({item("a")}, folder());
                (id ? created : refused)++;
                EXPECT_LE(registry.size(), CatalogRegistry::limit);
                if (id && i % 3 == 0) registry.remove(*id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(registry.size(), CatalogRegistry::limit);
    EXPECT_EQ(created + refused, 80);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace orvessa
