// GET /api/directories: the query, the listing task on the folder pool, and its JSON.
#pragma once

#include "core/app_state.hpp"
#include "core/client_gone.hpp"
#include "core/directory_registry.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa {

// The query keys the listing reads; every other key is ignored.
struct BrowseQuery {
    std::optional<std::string> path;          // "path", typed by the user, used unchanged
    std::optional<std::string> directory_id;  // "directoryId", from an earlier listing
};

// One folder with its parent, the browsable roots and its accessible subfolders.
struct Listing {
    Directory current;
    std::optional<Directory> parent;  // none at a root
    std::vector<Directory> roots;
    std::vector<Directory> directories;
};

// More subfolders than this in one folder make the listing fail rather than grow without bound.
inline constexpr std::size_t max_subfolders = 10'000;

// The query string read as an HTML form ("+" is a space, percent escapes are decoded, text
// that is not UTF-8 becomes U+FFFD). A key given twice fails with "invalidRequest".
Result<BrowseQuery> decode_browse_query(std::string_view raw_query);

// Opens `path` from its root, lists its accessible subfolders in byte order and registers
// every folder it reports. Blocking: runs on the folder pool.
Result<Listing> list_folder(AppState const& state, platform::NativePath const& path);

// The compact JSON object {"current","parent","roots","directories"}.
std::string listing_json(Listing const& listing);

// The handler: decodes the query, picks the folder and waits for the listing task, which is
// not started when the client has gone by the time its turn comes.
boost::asio::awaitable<Result<Listing>> directories(AppState state, std::string_view raw_query, ClientGone gone = {});

}  // namespace orvessa
