// The shared state of one run: the token, the start folder, the bound port and the registries.
#pragma once

#include "core/blocking.hpp"
#include "core/clock.hpp"
#include "core/directory_registry.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace orvessa {

class CatalogRegistry;

// A cheap, copyable handle to the one record of a run.
class AppState {
public:
    // `pools` run file-system work off the network threads; they must outlive the state.
    // `clock` is the monotonic clock of catalog expiry; tests pass one they can advance.
    static AppState create(std::filesystem::path start_directory, std::uint16_t port, Pools pools,
                           Clock clock = std::chrono::steady_clock::now);

    std::string const& token() const noexcept;
    std::filesystem::path const& start_directory() const noexcept;
    std::uint16_t port() const noexcept;
    // Listings and scans.
    boost::asio::thread_pool& folder_pool() const noexcept;
    // Opening and reading media.
    boost::asio::thread_pool& media_pool() const noexcept;
    // Reading the dates taken of a catalog's items.
    boost::asio::thread_pool& dates_pool() const noexcept;

    // The directory registry.
    Result<Directory> directory(platform::NativePath path) const;
    Result<platform::NativePath> lookup(std::string const& id) const;
    DirectoryRegistry& directories() const noexcept;

    CatalogRegistry& catalogs() const noexcept;

private:
    struct Inner;
    explicit AppState(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace orvessa
