// An operation bounded in time: a write that makes no progress must not hold a connection.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <tuple>
#include <variant>

namespace orvessa::http {

// Awaits `operation`, which completes with a tuple whose first member is an error code, unless
// `limit` passes first; then the operation is cancelled and the result is timed_out.
template <class Operation>
boost::asio::awaitable<boost::system::error_code> within(Operation operation, std::chrono::steady_clock::duration limit)
{
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(limit);
    auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (outcome.index() == 1) co_return boost::asio::error::timed_out;
    co_return std::get<0>(std::get<0>(outcome));
}

}  // namespace orvessa::http
