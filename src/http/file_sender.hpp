// Streaming file content onto a connection: the bytes never pass through a buffer of the
// program's on Linux, reads happen on the blocking pool, and a slow reader holds back only
// its own stream.
#pragma once

#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>

namespace orvessa::http {

// The most one send call moves; the memory a response may hold is bounded by it.
inline constexpr std::size_t stream_chunk_bytes = 65'536;

// Sends `length` bytes of `file` from `offset`. Fails when the connection fails, when the
// client takes nothing for `progress_limit`, or when the file ends early (it shrank); the
// connection must then be closed, as its length was promised.
boost::asio::awaitable<boost::system::error_code> send_file(boost::asio::ip::tcp::socket& socket,
                                                            platform::File const& file, std::uint64_t offset,
                                                            std::uint64_t length, boost::asio::thread_pool& pool,
                                                            std::chrono::steady_clock::duration progress_limit);

}  // namespace orvessa::http
