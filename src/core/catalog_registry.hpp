// The catalog registry: running slideshows in memory, at most 16, each alive until it has
// not been seen for 30 minutes. Expiry is lazy: every operation but removal purges first.
#pragma once

#include "core/api_error.hpp"
#include "core/clock.hpp"
#include "core/media_item.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvessa {

// A folder handle shared by its catalog and the media requests reading beneath it; closed
// with the last reference.
using SharedFolder = std::shared_ptr<platform::Folder const>;

struct Catalog {
    std::vector<MediaItem> items;
    std::unordered_map<std::string_view, std::size_t> positions;  // item id → index into items
    std::chrono::steady_clock::time_point last_seen;
    SharedFolder folder;
};

// A found item, copied out of the registry, with its own reference to the folder handle.
struct ResolvedItem {
    MediaItem item;
    SharedFolder folder;
};

// What reading one item's file needs, copied out of the registry.
struct ItemFile {
    platform::NativeName path;
    std::string_view content_type;
};

// Consecutive items of a catalog, with their own reference to the folder handle.
struct ResolvedSlice {
    std::vector<ItemFile> items;
    SharedFolder folder;
};

class CatalogRegistry {
public:
    static constexpr std::size_t limit = 16;
    static constexpr std::chrono::seconds time_to_live{1800};

    explicit CatalogRegistry(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // Purges, checks the capacity and inserts under a new identifier, all in one holding of
    // the lock, so the registry never holds more than `limit` catalogs.
    Result<std::string> insert(std::vector<MediaItem> items, SharedFolder folder);
    // Removes the catalog if present; expired ones are not purged by this.
    void remove(std::string const& id);
    // Purges, then marks the catalog as seen now.
    Result<std::monostate> touch(std::string const& id);
    // Purges, finds the item, marks its catalog as seen and takes a folder reference.
    Result<ResolvedItem> resolve(std::string const& catalog_id, std::string const& item_id);
    // Purges, finds the catalog, marks it as seen and copies at most `count` items from
    // position `start` on (none when it lies past the end), with a folder reference.
    Result<ResolvedSlice> slice(std::string const& catalog_id, std::uint64_t start, std::size_t count);

    std::size_t size() const;
    // The catalog's last-seen time, when it is registered (expired or not).
    std::optional<std::chrono::steady_clock::time_point> last_seen(std::string const& id) const;

private:
    // Moves expired catalogs into `dropped`, to be destroyed once the lock is released.
    void purge_expired(std::chrono::steady_clock::time_point now, std::vector<Catalog>& dropped);

    Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Catalog> catalogs_;
};

}  // namespace orvessa
