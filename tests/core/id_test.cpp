/*
 * Checks that id() returns 32 lowercase hex characters in the version-4 UUID layout without
 * dashes. It also checks that no identifier repeats, whether drawn in sequence or from several
 * threads.
 */
#include "core/id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace orvessa {
namespace {

void expect_version_4(std::string const& identifier)
{
    ASSERT_EQ(identifier.size(), 32u);
    for (char c : identifier) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << identifier;
    // Without dashes, the version digit sits at index 12 and the variant digit at index 16, which
    // must be 8, 9, a or b.
    EXPECT_EQ(identifier[12], '4') << identifier;
    EXPECT_NE(std::string_view("89ab").find(identifier[16]), std::string_view::npos) << identifier;
}

TEST(Id, VersionFourFormAndNoRepeatsAcrossBatches)
{
    // More than one batch of random bytes, so refills are exercised too.
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string const identifier = id();
        expect_version_4(identifier);
        EXPECT_TRUE(seen.insert(identifier).second) << identifier;
    }
}

TEST(Id, ThreadsDrawDifferentIdentifiers)
{
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& out : drawn) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 500; ++i) out.push_back(id());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (auto const& out : drawn) all.insert(out.begin(), out.end());
    // Four threads each draw 500 identifiers, so 2000 distinct values means no two collided.
    EXPECT_EQ(all.size(), 2000u);
}

}  // namespace
}  // namespace orvessa
