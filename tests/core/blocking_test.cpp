// Work split into parts on a pool: all run at once, each once, and the wait ends after the last.
#include "core/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvessa {
namespace {

template <class F>
Outcome<std::monostate> run_on(boost::asio::io_context& io, boost::asio::thread_pool& pool, std::size_t parts, F work)
{
    std::optional<Outcome<std::monostate>> outcome;
    auto wait = [&]() -> boost::asio::awaitable<void> { outcome = co_await run_parts(pool, parts, std::move(work)); };
    boost::asio::co_spawn(io, wait, [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
    return std::move(*outcome);
}

TEST(RunParts, EveryPartRunsOnceAllAtOnceAndTheWaitEndsAfterTheLast)
{
    boost::asio::io_context io;
    boost::asio::thread_pool pool(3);
    std::array<std::atomic<int>, 3> runs{};
    std::atomic<int> arrived{0};
    std::atomic<bool> together{true};
    auto const outcome = run_on(io, pool, 3, [&](std::size_t part) {
        runs.at(part)++;
        // Each part waits for the others: only parts that run at the same time all get past.
        ++arrived;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < 3) {
            if (std::chrono::steady_clock::now() > deadline) {
                together = false;
                return;
            }
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(outcome);
    EXPECT_TRUE(together.load());
    for (auto const& count : runs) EXPECT_EQ(count.load(), 1);

    // A part that throws does not keep the others from running; the wait ends with its failure.
    std::atomic<int> ran{0};
    auto const failed = run_on(io, pool, 4, [&](std::size_t part) {
        ++ran;
        if (part == 2) throw std::runtime_error("part 2 failed");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_failure(failed.error()), "background task failed: part 2 failed");
    EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace orvessa
