/*
 * Checks the embedded asset table and the fallback that serves it. Names are sorted and carry no
 * leading slash, and lookup is exact except that backslashes count as slashes. The content type
 * follows the extension of the last path segment. Each request path maps either to an asset or to
 * one of two 404 messages.
 */
#include "http/assets.hpp"

#include "http/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvessa::http {
namespace {

TEST(Assets, TableIsSortedAndHoldsTheIndexPage)
{
    auto const table = asset_table();
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](AssetEntry const& a, AssetEntry const& b) { return a.name < b.name; }));
    auto const index = Assets::get("index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("<title>Orvessa</title>"), std::string_view::npos);
    EXPECT_NE(index->find("Your photos and videos, at your pace."), std::string_view::npos);
    EXPECT_TRUE(Assets::get("_app/version.json").has_value());
    for (auto const& entry : table) {
        // Every entry must be reachable through get under exactly its own name and return its own
        // content.
        EXPECT_FALSE(entry.name.starts_with("/")) << entry.name;
        EXPECT_EQ(Assets::get(entry.name), entry.content) << entry.name;
    }
}

TEST(Assets, LookupIsExactAfterBackslashesBecomeSlashes)
{
    EXPECT_EQ(Assets::get("_app\\version.json"), Assets::get("_app/version.json"));
    EXPECT_FALSE(Assets::get("Index.html"));
    EXPECT_FALSE(Assets::get("index.htm"));
    EXPECT_FALSE(Assets::get(""));
}

TEST(Assets, ContentTypeFollowsTheLastSegmentsExtension)
{
    struct Case {
        std::string_view name;
        std::string_view type;
    };
    // A dot in a directory name, or a dot at the start of the final name, gives no extension, so
    // those cases fall back to application/octet-stream. "dir\\.hidden" shows that a backslash
    // also separates segments here.
    Case const cases[] = {
        {"index.html", "text/html"},
        {"_app/immutable/entry/start.BBkmojM5.js", "text/javascript"},
        {"_app/immutable/assets/2.aGw4Qcow.css", "text/css"},
        {"_app/version.json", "application/json"},
        {"a.b/README", "application/octet-stream"},
        {"dir\\.hidden", "application/octet-stream"},
        {".hidden", "application/octet-stream"},
        {"archive.unknown", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (auto const& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

TEST(Assets, FallbackAnswers)
{
    struct Case {
        std::string_view path;
        std::optional<std::string_view> error;  // the 404 message, or none for a hit
    };
    // Percent escapes are not decoded and letter case matters. A miss below /api/ or /media/
    // reports "Unknown endpoint.", while bare "/api", "/media" and "/apix" are ordinary asset
    // misses.
    Case const cases[] = {
        {"/", std::nullopt},
        {"////", std::nullopt},
        {"/index.html", std::nullopt},
        {"/_app\\version.json", std::nullopt},
        {"/folders", "Asset not found."},
        {"/Index.html", "Asset not found."},
        {"/%69ndex.html", "Asset not found."},
        {"/media", "Asset not found."},
        {"/api", "Asset not found."},
        {"/apix", "Asset not found."},
        {"/api/unknown", "Unknown endpoint."},
        {"//api/bootstrap", "Unknown endpoint."},
        {"/media/abc", "Unknown endpoint."},
    };
    for (auto const& c : cases) {
        auto const reply = assets(c.path);
        if (c.error) {
            ASSERT_FALSE(reply) << c.path;
            EXPECT_EQ(reply.error().status, 404u);
            EXPECT_EQ(reply.error().message, *c.error) << c.path;
        } else {
            ASSERT_TRUE(reply) << c.path;
        }
    }
    // The root serves the same bytes as index.html, with the HTML content type.
    EXPECT_EQ(assets("/")->body, assets("/index.html")->body);
    EXPECT_EQ(assets("/")->content_type, "text/html");
}

}  // namespace
}  // namespace orvessa::http
