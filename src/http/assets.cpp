/*
 * Serves the page's embedded files. assets turns a request path into a name, and Assets::get finds
 * that name by binary search in the name-sorted table. content_type_for then picks the media type
 * from the name's extension. Paths under api/ and media/ are answered as unknown endpoints rather
 * than looked up as files.
 */
#include "http/assets.hpp"

#include "http/asset_table.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace orvessa::http {

std::optional<std::string_view> Assets::get(std::string_view name)
{
    std::string key(name);
    // The table's names use "/" only, so "css\a.css" becomes "css/a.css" before the search.
    std::replace(key.begin(), key.end(), '\\', '/');
    auto const table = asset_table();
    // lower_bound needs the table sorted by name in byte order. The equality check after it
    // rejects the nearest larger name when there is no exact match.
    auto const found = std::lower_bound(table.begin(), table.end(), key,
                                        [](AssetEntry const& entry, std::string_view k) { return entry.name < k; });
    if (found == table.end() || found->name != key) return std::nullopt;
    return found->content;
}

std::string_view content_type_for(std::string_view name) noexcept
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {"avif", "image/avif"},
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mp4", "video/mp4"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"webp", "image/webp"},
        {"woff2", "font/woff2"},
    }};
    std::size_t const slash = name.find_last_of("/\\");
    std::string_view const segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::size_t const dot = segment.rfind('.');
    // A name with no dot, or one whose only dot starts it, as in ".hidden", has no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string_view const extension = segment.substr(dot + 1);
    // The table is in lower case, so its byte order is also its case-insensitive order.
    auto const found =
        std::lower_bound(types.begin(), types.end(), extension,
                         [](auto const& entry, std::string_view e) { return boost::beast::iless()(entry.first, e); });
    // lower_bound gives the first entry not less than the extension, and iequals confirms it. So
    // "PNG" finds image/png, while "pn" lands on "png" and falls through.
    if (found == types.end() || !boost::beast::iequals(found->first, extension)) return "application/octet-stream";
    return found->second;
}

Result<AssetReply> assets(std::string_view path)
{
    std::string_view name = path;
    // Every leading slash is removed, so "//api/x" is caught too and "/" becomes empty.
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
    if (name.starts_with("api/") || name.starts_with("media/")) return ApiError::missing("Unknown endpoint.");
    // An empty name, from "/" or "", serves index.html.
    if (name.empty()) name = "index.html";
    auto const content = Assets::get(name);
    if (!content) return ApiError::missing("Asset not found.");
    return AssetReply{content_type_for(name), *content};
}

}  // namespace orvessa::http
