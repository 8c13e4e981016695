// Drives the router in process: a request in, the response out, no sockets.
#pragma once

#include "http/router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <initializer_list>
#include <utility>

namespace orvessa::testing {

// pool_ is declared before app_, so it already exists when AppState::create receives it. The
// destructor joins it before any member is destroyed, so work posted to the pool finishes while
// the router still exists.
class AppRunner {
public:
    explicit AppRunner(std::filesystem::path start = std::filesystem::temp_directory_path(), std::uint16_t port = 4173)
        : app_(http::make_router(AppState::create(std::move(start), port, pool_)))
    {
    }
    ~AppRunner() { pool_.join(); }

    AppState const& state() const { return app_.state(); }

    // Each call runs a fresh io_context until its single coroutine ends. An exception from the
    // router reaches the completion handler, which rethrows it out of io.run() to the caller, so
    // response is always set once the return is reached.
    http::Response handle(http::Request request, std::optional<std::string> body_failure = std::nullopt)
    {
        boost::asio::io_context io;
        std::optional<http::Response> response;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { response = co_await app_.handle(request, body_failure); },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        io.run();
        return std::move(*response);
    }

    // A request as the page would send it: the right Host, and the token on /api/ paths.
    http::Request request(boost::beast::http::verb method, std::string_view target,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> headers = {},
                          bool with_token = true) const
    {
        // 11 is HTTP/1.1.
        http::Request request{method, target, 11};
        request.set("host", "127.0.0.1:" + std::to_string(state().port()));
        // Pass with_token false to send an API request without the token.
        if (with_token) request.set("x-orvessa-token", state().token());
        // insert adds headers instead of replacing them, so headers given here come on top of the
        // host and token already set.
        for (auto const& [name, value] : headers) request.insert(name, value);
        return request;
    }

private:
    boost::asio::thread_pool pool_{2};
    http::Router app_;
};

}  // namespace orvessa::testing
