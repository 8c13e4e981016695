// Running blocking file-system work on the pool while the calling coroutine waits without
// holding a network thread.
#pragma once

#include "core/api_error.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/result.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvessa {

// The blocking work of a run, in three lanes: folders (listings and scans), media (opening
// and reading items) and dates (a catalog's dates taken, many files at a time), so that a
// picture never waits behind a scan, nor a scan or a picture behind a catalog's dates. Tests
// may pass one pool for all, or two, whose first then reads the dates as well.
struct Pools {
    Pools(boost::asio::thread_pool& one) noexcept : folders(one), media(one), dates(one) {}
    Pools(boost::asio::thread_pool& folder_lane, boost::asio::thread_pool& media_lane) noexcept
        : folders(folder_lane), media(media_lane), dates(folder_lane)
    {
    }
    Pools(boost::asio::thread_pool& folder_lane, boost::asio::thread_pool& media_lane,
          boost::asio::thread_pool& dates_lane) noexcept
        : folders(folder_lane), media(media_lane), dates(dates_lane)
    {
    }
    boost::asio::thread_pool& folders;
    boost::asio::thread_pool& media;
    boost::asio::thread_pool& dates;
};

// The work's return value, or the exception that kept it from delivering one.
template <class T>
using Outcome = boost::system::result<T, std::exception_ptr>;

// A one-line description of why a task delivered no result.
std::string describe_failure(std::exception_ptr const& failure);

template <class F>
boost::asio::awaitable<Outcome<std::invoke_result_t<F&>>> run_blocking(boost::asio::thread_pool& pool, F work)
{
    using T = std::invoke_result_t<F&>;
    using Signature = void(Outcome<T>);
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), Signature>(
        [&pool](auto handler, F task) {
            auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            boost::asio::post(
                pool, [handler = std::move(handler), guard = std::move(guard), task = std::move(task)]() mutable {
                    Outcome<T> outcome = [&]() -> Outcome<T> {
                        try {
                            return task();
                        } catch (...) {
                            return std::current_exception();
                        }
                    }();
                    // The guard is released only once the completion is queued, so the
                    // network side never runs out of work in between.
                    boost::asio::dispatch(guard.get_executor(),
                                          [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                                              std::move(handler)(std::move(outcome));
                                          });
                    guard.reset();
                });
        },
        boost::asio::use_awaitable, std::move(work));
}

// Runs work(part) for every part from 0 to parts - 1 (at least one) at once on the pool, and
// completes when all have returned; the first exception any part threw is the outcome's error. The parts
// share `work`, so it must be safe to call from several threads at once.
template <class F>
boost::asio::awaitable<Outcome<std::monostate>> run_parts(boost::asio::thread_pool& pool, std::size_t parts, F work)
{
    using Signature = void(Outcome<std::monostate>);
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), Signature>(
        [&pool, count = std::max<std::size_t>(parts, 1)](auto handler, F task) {
            using Handler = decltype(handler);
            using Guard = decltype(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler)));
            struct Shared {
                Shared(Handler h, F t, std::size_t n)
                    : handler(std::move(h)),
                      guard(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
                      task(std::move(t)),
                      left(n)
                {
                }
                Handler handler;
                Guard guard;
                F task;
                std::atomic<std::size_t> left;
                std::mutex mutex;
                std::exception_ptr failure;
            };
            auto shared = std::make_shared<Shared>(std::move(handler), std::move(task), count);
            for (std::size_t part = 0; part < count; ++part) {
                boost::asio::post(pool, [shared, part] {
                    try {
                        shared->task(part);
                    } catch (...) {
                        std::lock_guard lock(shared->mutex);
                        if (!shared->failure) shared->failure = std::current_exception();
                    }
                    if (shared->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
                    // The last part to end completes the wait, on the waiter's own executor.
                    Outcome<std::monostate> outcome = std::monostate{};
                    if (shared->failure) outcome = shared->failure;
                    auto guard = std::move(shared->guard);
                    boost::asio::dispatch(guard.get_executor(), [handler = std::move(shared->handler),
                                                                 outcome = std::move(outcome)]() mutable {
                        std::move(handler)(std::move(outcome));
                    });
                    guard.reset();
                });
            }
        },
        boost::asio::use_awaitable, std::move(work));
}

// Runs `work`, which returns a Result, on the pool; a task that delivers no result (it threw)
// becomes the folder error with the reason.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_folder_task(boost::asio::thread_pool& pool, F work)
{
    auto outcome = co_await run_blocking(pool, std::move(work));
    if (!outcome) co_return ApiError::folder(describe_failure(outcome.error()));
    co_return std::move(*outcome);
}

}  // namespace orvessa
