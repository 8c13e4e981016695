// The page's files, compiled into the executable and sorted by name in byte order.
#pragma once

#include <span>
#include <string_view>

namespace orvessa::http {

struct AssetEntry {
    std::string_view name;     // relative to the build output's root, "/" between folders
    std::string_view content;  // the file's exact bytes
};

std::span<AssetEntry const> asset_table() noexcept;

}  // namespace orvessa::http
