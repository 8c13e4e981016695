/*
 * Holds a run's fixed settings and its directory registry in one Inner made by create. The
 * accessors only read that Inner, and directory and lookup pass straight to the registry.
 */
#include "http/app_state.hpp"

#include "browse/id.hpp"

namespace orvessa {

struct AppState::Inner {
    std::string const token;
    std::filesystem::path const start_directory;
    std::uint16_t const port;
    boost::asio::thread_pool* const blocking;
    DirectoryRegistry directories;
};

AppState AppState::create(std::filesystem::path start_directory, std::uint16_t port,
                          boost::asio::thread_pool& blocking)
{
    // The token comes from id(), once per create call. The pool is kept by address, so it must
    // outlive every AppState built on this Inner.
    return AppState(std::make_shared<Inner>(id(), std::move(start_directory), port, &blocking));
}

std::string const& AppState::token() const noexcept { return inner_->token; }

std::filesystem::path const& AppState::start_directory() const noexcept { return inner_->start_directory; }

std::uint16_t AppState::port() const noexcept { return inner_->port; }

boost::asio::thread_pool& AppState::blocking() const noexcept { return *inner_->blocking; }

Result<Directory> AppState::directory(platform::NativePath path) const
{
    return inner_->directories.directory(std::move(path));
}

Result<platform::NativePath> AppState::lookup(std::string const& id) const { return inner_->directories.lookup(id); }

DirectoryRegistry& AppState::directories() const noexcept { return inner_->directories; }

}  // namespace orvessa
