// The directory registry: one identifier per folder however it is spelled, the first spelling
// kept, exact-string lookups, and the capacity of a run.
#include "core/directory_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>

namespace orvessa {
namespace {

// The capacity error text the registry returns once it holds DirectoryRegistry::capacity folders.
std::string const full_message = "Directory browser capacity reached. Restart the app to browse more folders.";

TEST(DirectoryRegistry, OneIdentifierPerFolderAndTheFirstSpellingIsKept)
{
    DirectoryRegistry registry;
    Directory const first = registry.directory("/photos//trips/").value();
    EXPECT_EQ(first.name, "trips");
    EXPECT_EQ(first.path, "/photos//trips/");

    // Doubled slashes, a "." component and a trailing "/." all reduce to the same folder, so each
    // spelling gets the first identifier. The returned record still echoes the spelling passed in.
    for (std::string_view same : {"/photos/trips", "/photos/./trips", "//photos/trips/."}) {
        Directory const again = registry.directory(std::string(same)).value();
        EXPECT_EQ(again.id, first.id) << same;
        EXPECT_EQ(again.path, same) << "the record shows the path as given";
        EXPECT_EQ(again.name, "trips");
    }
    // lookup returns the spelling stored at first registration, not the most recent one.
    EXPECT_EQ(registry.lookup(first.id).value(), "/photos//trips/") << "lookup returns the first spelling";

    std::set<std::string> ids{first.id};
    // Letter case matters, and a parent or the root is a different folder. Each set insert must
    // succeed, which leaves five entries: trips plus these four.
    for (std::string_view other : {"/Photos/trips", "/photos/Trips", "/photos", "/"}) {
        EXPECT_TRUE(ids.insert(registry.directory(std::string(other)).value().id).second) << other;
    }
    EXPECT_EQ(registry.size(), 5u);

    // The root has no last component, so its name is "/" itself.
    Directory const root = registry.directory("/").value();
    EXPECT_EQ(root.name, "/");
    EXPECT_EQ(root.path, "/");
}

TEST(DirectoryRegistry, UnknownIdentifiersAreNotFound)
{
    DirectoryRegistry registry;
    std::string const known = registry.directory("/photos").value().id;
    std::string upper = known;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The upper-cased copy must differ, or the case-sensitivity check below would test nothing.
    ASSERT_NE(upper, known) << "an identifier holds at least one letter in practice";
    for (std::string const& id :
         {std::string("0123456789abcdef4123856789abcdef"), std::string(), upper, known + " ", known.substr(1)}) {
        auto const found = registry.lookup(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(found.error(), ApiError::missing("Unknown directory. Choose the folder again.")) << id;
    }
}

TEST(DirectoryRegistry, NamesThatAreNotUtf8AreShownLossilyAndKeptExactly)
{
    DirectoryRegistry registry;
    std::string const bytes = "/photos/caf\xe9";
    // The lone 0xE9 byte is not valid UTF-8. The record's name and path show it replaced by
    // U+FFFD, while lookup returns the original bytes through native().
    Directory const record = registry.directory(bytes).value();
    EXPECT_EQ(record.name, "caf\xef\xbf\xbd");
    EXPECT_EQ(record.path, "/photos/caf\xef\xbf\xbd");
    EXPECT_EQ(registry.lookup(record.id).value().native(), bytes);
    // The folder really named with U+FFFD is another folder.
    EXPECT_NE(registry.directory("/photos/caf\xef\xbf\xbd").value().id, record.id);
}

TEST(DirectoryRegistry, FullRegistryRefusesOnlyNewFolders)
{
    DirectoryRegistry registry;
    std::vector<std::string> ids;
    // Fills the registry to capacity with distinct folders; the assert below pins that capacity at
    // 10,000.
    for (std::size_t i = 0; i < DirectoryRegistry::capacity; ++i) {
        ids.push_back(registry.directory("/f/" + std::to_string(i)).value().id);
    }
    ASSERT_EQ(registry.size(), 10'000u);

    auto const refused = registry.directory("/f/new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::capacity(full_message));
    EXPECT_EQ(refused.error().status, 429u);
    EXPECT_EQ(registry.size(), 10'000u);

    // Once the registry is full, new spellings of folders it already holds still resolve to their
    // identifiers. Only an unseen folder is refused, and the size does not change.
    EXPECT_EQ(registry.directory("/f/0/").value().id, ids.front());
    EXPECT_EQ(registry.directory("//f/9999").value().id, ids.back());
    EXPECT_EQ(registry.lookup(ids[5000]).value(), "/f/5000");
}

TEST(DirectoryRegistry, SimultaneousRegistrationsOfOneFolderMakeOneEntry)
{
    DirectoryRegistry registry;
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&registry, &out = seen[t], t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread spells the same folders its own way.
                std::string path(t + 1, '/');
                path.append("d/").append(std::to_string(i));
                out.push_back(registry.directory(std::move(path)).value().id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(registry.size(), 200u);
    // Every thread got the same identifiers in the same order, so simultaneous first registrations
    // of one folder made one entry.
    for (auto const& out : seen) EXPECT_EQ(out, seen.front());
}

}  // namespace
}  // namespace orvessa
