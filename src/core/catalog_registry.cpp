/*
 * Keeps running slideshows under random identifiers in one mutex-guarded map; every lookup first
 * purges catalogs idle for time_to_live or longer, then refreshes the found catalog's last-seen
 * time. Items leave only as copies, each carrying a shared folder reference, so a folder stays
 * open while any request still reads beneath it.
 */
#include "core/catalog_registry.hpp"

#include "core/id.hpp"

#include <algorithm>

// `dropped` and `removed` are declared before the lock guard, so whatever a call takes out of
// the registry is destroyed (lists freed, folder handles closed) after the lock is released.

namespace orvessa {
namespace {

// A purged catalog and one that was never registered end in this same not-found message.
ApiError expired() { return ApiError::missing("Slideshow expired. Choose the folder again."); }

}  // namespace

void CatalogRegistry::purge_expired(std::chrono::steady_clock::time_point now, std::vector<Catalog>& dropped)
{
    for (auto it = catalogs_.begin(); it != catalogs_.end();) {
        // The bound is inclusive: with the 1800-second lifetime, a catalog last seen at t=0 is
        // dropped by any call at t=1800 s or later.
        if (now - it->second.last_seen >= time_to_live) {
            dropped.push_back(std::move(it->second));
            it = catalogs_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<std::string> CatalogRegistry::insert(std::vector<MediaItem> items, SharedFolder folder)
{
    // The index is built before the lock is taken; it points into `items`, whose elements
    // keep their addresses when the vector is moved.
    Catalog catalog{std::move(items), {}, {}, std::move(folder)};
    catalog.positions.reserve(catalog.items.size());
    for (std::size_t i = 0; i < catalog.items.size(); ++i) catalog.positions.emplace(catalog.items[i].id, i);

    std::string identifier = id();
    std::vector<Catalog> dropped;
    std::lock_guard lock(mutex_);
    auto const now = clock_();
    // Purging before the capacity check lets expired catalogs free their slots: with 16 registered
    // and one of them expired, the insert still succeeds.
    purge_expired(now, dropped);
    // On refusal the built catalog is destroyed on return, after the lock guard has released the
    // mutex.
    if (catalogs_.size() >= limit)
        return ApiError::capacity("Too many active slideshows. Close unused tabs and retry.");
    catalog.last_seen = now;
    catalogs_.insert_or_assign(identifier, std::move(catalog));
    return identifier;
}

void CatalogRegistry::remove(std::string const& id)
{
    std::optional<Catalog> removed;
    std::lock_guard lock(mutex_);
    if (auto const found = catalogs_.find(id); found != catalogs_.end()) {
        removed = std::move(found->second);
        catalogs_.erase(found);
    }
}

Result<std::monostate> CatalogRegistry::touch(std::string const& id)
{
    std::vector<Catalog> dropped;
    std::lock_guard lock(mutex_);
    auto const now = clock_();
    purge_expired(now, dropped);
    auto const found = catalogs_.find(id);
    if (found == catalogs_.end()) return expired();
    found->second.last_seen = now;
    return std::monostate{};
}

Result<ResolvedItem> CatalogRegistry::resolve(std::string const& catalog_id, std::string const& item_id)
{
    std::vector<Catalog> dropped;
    std::lock_guard lock(mutex_);
    auto const now = clock_();
    purge_expired(now, dropped);
    auto const found = catalogs_.find(catalog_id);
    if (found == catalogs_.end()) return expired();
    Catalog& catalog = found->second;
    auto const position = catalog.positions.find(item_id);
    // An unknown item is a plain not-found error, and unlike a found item it does not refresh the
    // catalog's last-seen time.
    if (position == catalog.positions.end()) return ApiError::missing("Unknown media item.");
    catalog.last_seen = now;
    // The item is copied and the folder's reference count raised, so both stay usable after the
    // lock is released.
    return ResolvedItem{catalog.items[position->second], catalog.folder};
}

Result<ResolvedSlice> CatalogRegistry::slice(std::string const& catalog_id, std::uint64_t start, std::size_t count)
{
    ResolvedSlice slice;
    std::vector<Catalog> dropped;
    std::lock_guard lock(mutex_);
    auto const now = clock_();
    purge_expired(now, dropped);
    auto const found = catalogs_.find(catalog_id);
    if (found == catalogs_.end()) return expired();
    Catalog& catalog = found->second;
    catalog.last_seen = now;
    slice.folder = catalog.folder;
    // Checking start against the size first keeps the unsigned subtraction below from wrapping;
    // for example 10 items, start 8 and count 5 copy items 8 and 9.
    if (start < catalog.items.size()) {
        auto const first = catalog.items.begin() + static_cast<std::ptrdiff_t>(start);
        auto const last =
            first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, catalog.items.size() - start));
        slice.items.reserve(static_cast<std::size_t>(last - first));
        // Only each item's path and content type are copied, which is all reading its file needs.
        for (auto it = first; it != last; ++it) slice.items.push_back({it->path, it->content_type});
    }
    return slice;
}

std::size_t CatalogRegistry::size() const
{
    std::lock_guard lock(mutex_);
    return catalogs_.size();
}

std::optional<std::chrono::steady_clock::time_point> CatalogRegistry::last_seen(std::string const& id) const
{
    std::lock_guard lock(mutex_);
    auto const found = catalogs_.find(id);
    if (found == catalogs_.end()) return std::nullopt;
    return found->second.last_seen;
}

}  // namespace orvessa
