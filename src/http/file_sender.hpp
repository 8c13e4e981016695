// Writing onto a connection: bytes at once while the socket has room, and file content
// streamed so that the bytes never pass through a buffer of the program's where the system
// can send them itself. Reads happen on the media pool, and a slow reader holds back only its
// own stream.
#pragma once

#include "http/progress.hpp"
#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <span>

namespace orvessa::http {

// The most one read moves where the bytes pass through the program; the memory a response
// may hold is bounded by it.
inline constexpr std::size_t stream_chunk_bytes = 65'536;

// Writes all of `bytes` on the non-blocking `socket`: at once when it has room, else waiting
// for room, marking each step in `progress`. `flags` go with every send.
boost::asio::awaitable<boost::system::error_code> write_all(boost::asio::ip::tcp::socket& socket,
                                                            std::span<boost::asio::const_buffer const> bytes,
                                                            Progress& progress, int flags = 0);

// Sends `length` bytes of `file` from `offset` on the non-blocking `socket`, marking each
// step in `progress`. Fails when the connection fails or is cancelled, or when the file ends
// early (it shrank); the connection must then be closed, as its length was promised.
boost::asio::awaitable<boost::system::error_code> send_file(boost::asio::ip::tcp::socket& socket,
                                                            platform::File const& file, std::uint64_t offset,
                                                            std::uint64_t length, boost::asio::thread_pool& pool,
                                                            Progress& progress);

}  // namespace orvessa::http
