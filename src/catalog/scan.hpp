// The folder scan: a chosen folder, and optionally all below it, as a sorted list of media.
#pragma once

#include "core/api_error.hpp"
#include "core/client_gone.hpp"
#include "core/clock.hpp"
#include "core/media_item.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvessa {

struct ScanResult {
    std::vector<MediaItem> items;       // sorted by relative path, component by component
    std::vector<std::string> warnings;  // empty, or the one skipped-entries text
};

inline constexpr std::uint64_t scan_entry_limit = 100'000;
inline constexpr std::chrono::seconds scan_time_limit{30};
// The longest relative path, in bytes of the system's spelling, that an item may have.
inline constexpr std::size_t scan_path_limit = 4096;

// Walks `folder` (borrowed: only duplicates of it are walked) without following links and
// without opening any file, in time linear in its entries and with a bounded number of
// handles, whatever the shape of the tree. Fails with the folder error when the folder itself
// cannot be listed or a folder on the way moved out of place, with the scan-limit error past
// `entry_limit` entries or 30 seconds on `clock`, and stops with `abandoned_error()` once `gone`
// says that its client has left. An item whose relative path is longer than scan_path_limit
// is left out and counted with the entries that could not be read.
Result<ScanResult> scan(platform::Folder const& folder, bool recursive, std::uint64_t entry_limit,
                        Clock const& clock = std::chrono::steady_clock::now, ClientGone const& gone = {});

}  // namespace orvessa
