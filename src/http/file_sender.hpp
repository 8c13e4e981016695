// Streaming file content onto a connection: the bytes never pass through a buffer of the
// program's on Linux, reads happen on the blocking pool, and a slow reader holds back only
// its own stream.
#pragma once

#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>

namespace orvessa::http {

// The most one read moves where the bytes pass through the program; the memory a response
// may hold is bounded by it.
inline constexpr std::size_t stream_chunk_bytes = 65'536;

// When a transfer last moved bytes, as steady-clock ticks: the server closes a connection
// whose writes make no progress for too long.
using Progress = std::atomic<std::int64_t>;
std::int64_t now_ticks() noexcept;

// Sends `length` bytes of `file` from `offset` on the non-blocking `socket`, marking each
// step in `progress`. Fails when the connection fails or is cancelled, or when the file ends
// early (it shrank); the connection must then be closed, as its length was promised.
boost::asio::awaitable<boost::system::error_code> send_file(boost::asio::ip::tcp::socket& socket,
                                                            platform::File const& file, std::uint64_t offset,
                                                            std::uint64_t length, boost::asio::thread_pool& pool,
                                                            Progress& progress);

// Writes all of `bytes` on the non-blocking `socket`: at once when it has room, else waiting
// for room, marking each step in `progress`.
boost::asio::awaitable<boost::system::error_code> write_all(boost::asio::ip::tcp::socket& socket,
                                                            boost::asio::const_buffer bytes, Progress& progress);

}  // namespace orvessa::http
