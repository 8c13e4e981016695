// The router: the route table, 405 answers, the asset fallback, all behind the guard.
#pragma once

#include "core/app_state.hpp"
#include "core/client_gone.hpp"
#include "http/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace orvessa::http {

class Router {
public:
    explicit Router(AppState state) : state_(std::move(state)) {}

    // Answers one request. Does no socket I/O, so it can be driven without a connection.
    // `body_failure` says why the body could not be read in full, when it could not; `gone`
    // says whether the client has left, so that long work for it may stop.
    boost::asio::awaitable<Response> handle(Request const& request, std::optional<std::string> body_failure,
                                            ClientGone gone = {});

    AppState const& state() const noexcept { return state_; }

private:
    boost::asio::awaitable<Response> route(Request const& request, std::optional<std::string> body_failure,
                                           ClientGone gone);

    AppState state_;
};

// Builds the router for a run.
Router make_router(AppState state);

}  // namespace orvessa::http
