/*
 * Gives each distinct folder one identifier for the run: two maps under one mutex link identifiers
 * to the first spelling of a path, and equality keys back to identifiers. Both are filled
 * together, so each known key has a path.
 */
#include "core/directory_registry.hpp"

#include "core/id.hpp"
#include "platform/paths.hpp"

namespace orvessa {

Result<Directory> DirectoryRegistry::directory(platform::NativePath path)
{
    // The key, the name and the text depend on `path` alone; only the probe needs the lock.
    platform::NativeName key = platform::equality_key(path);
    Directory record{{}, platform::display_name(path), platform::path_text(path)};

    std::lock_guard lock(mutex_);
    if (auto const known = identifiers_.find(key); known != identifiers_.end()) {
        record.id = known->second;
        return record;
    }
    // Only new folders count against the capacity; a folder already known still resolves after the
    // limit is reached.
    if (paths_.size() >= capacity) {
        return ApiError::capacity("Directory browser capacity reached. Restart the app to browse more folders.");
    }
    record.id = id();
    paths_.emplace(record.id, std::move(path));
    identifiers_.emplace(std::move(key), record.id);
    return record;
}

Result<platform::NativePath> DirectoryRegistry::lookup(std::string const& id) const
{
    std::lock_guard lock(mutex_);
    auto const found = paths_.find(id);
    if (found == paths_.end()) return ApiError::missing("Unknown directory. Choose the folder again.");
    return found->second;
}

std::size_t DirectoryRegistry::size() const
{
    std::lock_guard lock(mutex_);
    return paths_.size();
}

}  // namespace orvessa
