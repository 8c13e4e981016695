/*
 * Keeps the run's fixed data and both registries in one record behind a shared pointer, so every
 * copy of AppState reaches the same token, start folder, port, pools and registries. The accessors
 * only forward to that record, and directory and lookup hand the call on to the directory
 * registry.
 */
#include "core/app_state.hpp"

#include "core/catalog_registry.hpp"
#include "core/id.hpp"

namespace orvessa {

struct AppState::Inner {
    // The token is drawn once, here, and never changes afterwards; the clock is moved into the
    // catalog registry, which reads it on each operation to judge expiry.
    Inner(std::filesystem::path start, std::uint16_t bound_port, Pools lanes, Clock clock)
        : token(id()), start_directory(std::move(start)), port(bound_port), pools(lanes), catalogs(std::move(clock))
    {
    }

    std::string const token;
    std::filesystem::path const start_directory;
    std::uint16_t const port;
    Pools const pools;
    // The two registries are the only mutable members; each locks its own mutex, which lets const
    // accessors hand them out by reference.
    DirectoryRegistry directories;
    CatalogRegistry catalogs;
};

AppState AppState::create(std::filesystem::path start_directory, std::uint16_t port, Pools pools, Clock clock)
{
    return AppState(std::make_shared<Inner>(std::move(start_directory), port, pools, std::move(clock)));
}

std::string const& AppState::token() const noexcept { return inner_->token; }

std::filesystem::path const& AppState::start_directory() const noexcept { return inner_->start_directory; }

std::uint16_t AppState::port() const noexcept { return inner_->port; }

boost::asio::thread_pool& AppState::folder_pool() const noexcept { return inner_->pools.folders; }

boost::asio::thread_pool& AppState::media_pool() const noexcept { return inner_->pools.media; }

boost::asio::thread_pool& AppState::dates_pool() const noexcept { return inner_->pools.dates; }

Result<Directory> AppState::directory(platform::NativePath path) const
{
    return inner_->directories.directory(std::move(path));
}

Result<platform::NativePath> AppState::lookup(std::string const& id) const { return inner_->directories.lookup(id); }

DirectoryRegistry& AppState::directories() const noexcept { return inner_->directories; }

CatalogRegistry& AppState::catalogs() const noexcept { return inner_->catalogs; }

}  // namespace orvessa
