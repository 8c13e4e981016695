#include "http/app_state.hpp"

#include "browse/id.hpp"

namespace orvessa {

struct AppState::Inner {
    std::string token;
    std::filesystem::path start_directory;
    std::uint16_t port;
    boost::asio::thread_pool* blocking;
};

AppState AppState::create(std::filesystem::path start_directory, std::uint16_t port,
                          boost::asio::thread_pool& blocking)
{
    return AppState(std::make_shared<Inner const>(Inner{id(), std::move(start_directory), port, &blocking}));
}

std::string const& AppState::token() const noexcept { return inner_->token; }

std::filesystem::path const& AppState::start_directory() const noexcept { return inner_->start_directory; }

std::uint16_t AppState::port() const noexcept { return inner_->port; }

boost::asio::thread_pool& AppState::blocking() const noexcept { return *inner_->blocking; }

}  // namespace orvessa
