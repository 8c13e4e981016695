// When a connection last moved: the server closes one that waits or stalls too long.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvessa::http {

// A moment on the steady clock as one number, so that it can be written from the pool while a
// file streams and read by the sweep without a lock.
using Progress = std::atomic<std::int64_t>;

inline std::int64_t now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// How long ago `ticks` was.
inline std::chrono::steady_clock::duration elapsed_since(std::int64_t ticks) noexcept
{
    return std::chrono::steady_clock::duration(now_ticks() - ticks);
}

}  // namespace orvessa::http
