// Dates taken and the details of catalog items, read from their files: one item's date, size
// and modification time, and the dates of many items at once for ordering a catalog by date.
#pragma once

#include "core/app_state.hpp"
#include "core/client_gone.hpp"
#include "media/taken.hpp"
#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa {

// The most items one dates request may ask for.
inline constexpr std::uint64_t dates_per_request = 2000;

struct ItemDates {
    std::optional<Taken> taken;  // as the file records it, when it does
    std::uint64_t size;
    std::int64_t modified;  // seconds since 1970-01-01 UTC
};

// The date taken that an open file of `size` bytes records, reading only as far as its format
// needs: a JPEG's first segments, an MP4's box headers; other types record none. Blocking.
std::optional<Taken> read_taken(platform::File const& file, std::uint64_t size, std::string_view content_type);

// Opens the item at `path` beneath `folder` as media are opened (never through a link, regular
// files only) and reads its dates. Blocking.
platform::IoResult<ItemDates> read_item_dates(platform::Folder const& folder, platform::NativeName const& path,
                                              std::string_view content_type);

struct DatesQuery {
    std::uint64_t start;
    std::uint64_t count;
};

// "start=N&count=M": decimal integers, count from 1 to dates_per_request; other keys are
// ignored.
Result<DatesQuery> decode_dates_query(std::string_view raw_query);

// GET /api/catalogs/{catalog}/items/{item}: the compact JSON
// {"taken":…,"source":…,"modified":…,"size":…}. Marks the catalog as seen.
boost::asio::awaitable<Result<std::string>> item_details(AppState state, std::string catalog, std::string item);

// GET /api/catalogs/{catalog}/dates?start=N&count=M: {"dates":[{"taken":…,"source":…},…]},
// one entry per item from `start` on, read in parallel on the dates pool; an item that cannot
// be read has null for both. Marks the catalog as seen; stops once `gone` says the client has
// left.
boost::asio::awaitable<Result<std::string>> dates(AppState state, std::string catalog, std::string_view raw_query,
                                                  ClientGone gone = {});

}  // namespace orvessa
