#include "http/file_sender.hpp"

#include "core/blocking.hpp"
#include "platform/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace orvessa::http {
namespace {

namespace net = boost::asio;
constexpr auto as_result = net::as_tuple(net::use_awaitable);

// One visit to the pool moves at most this much before the pool thread is freed for other
// streams; a turn on the network thread, which other connections share, less.
constexpr std::uint64_t bytes_per_visit = 8 * 1024 * 1024;
constexpr std::uint64_t bytes_per_turn = 2 * 1024 * 1024;
// One call of the system's moves at most this much. Nothing of it is held in the program, so a
// call may be large: each call costs a trip into the system, and small calls cap one stream's rate.
constexpr std::uint64_t bytes_per_call = 2 * 1024 * 1024;

bool would_block(boost::system::error_code const& error)
{
    return error == net::error::would_block || error == net::error::try_again;
}

struct Pushed {
    std::uint64_t sent = 0;
    bool would_block = false;  // the socket's buffer is full: wait until it drains
    bool ended = false;        // the file ended before `length`
    std::error_code error;
};

// Has the system send from the file to the non-blocking socket until done, blocked, or
// `share` is sent.
Pushed push(platform::NativeSocket socket, platform::File const& file, std::uint64_t offset, std::uint64_t length,
            std::uint64_t share, Progress& progress)
{
    Pushed pushed;
    while (pushed.sent < length && pushed.sent < share) {
        auto const count = static_cast<std::size_t>(std::min(length - pushed.sent, bytes_per_call));
        auto const n = platform::send_file_part(socket, file.native_handle(), offset + pushed.sent, count);
        if (!n) {
            if (n.error() == std::errc::resource_unavailable_try_again) {
                pushed.would_block = true;
            } else {
                pushed.error = n.error();
            }
            break;
        }
        if (*n == 0) {
            pushed.ended = true;
            break;
        }
        pushed.sent += *n;
        progress = now_ticks();
    }
    return pushed;
}

// Where the system cannot send from a file, it says so at the first call, and nothing is
// tried again.
std::atomic<bool> direct_unsupported{false};

// Sends with the system's own copy, advancing `offset` and `length`. Where the system has
// none, sets `unsupported` and stops, and the caller reads the rest instead.
net::awaitable<boost::system::error_code> send_directly(net::ip::tcp::socket& socket, platform::File const& file,
                                                        std::uint64_t& offset, std::uint64_t& length,
                                                        net::thread_pool& pool, Progress& progress, bool& unsupported)
{
    auto const socket_handle = static_cast<platform::NativeSocket>(socket.native_handle());
    while (length > 0) {
        // Pages in memory go out from this thread; the pool reads what must come from a disk.
        std::optional<Pushed> outcome;
        if (auto const resident = file.in_memory(offset, std::min(length, bytes_per_turn)); resident && *resident) {
            outcome = push(socket_handle, file, offset, length, bytes_per_turn, progress);
        } else {
            auto task = [socket_handle, &file, offset, length, &progress] {
                return push(socket_handle, file, offset, length, bytes_per_visit, progress);
            };
            auto pooled = co_await run_blocking(pool, std::move(task));
            if (!pooled) co_return net::error::operation_aborted;
            outcome = *pooled;
        }
        offset += outcome->sent;
        length -= outcome->sent;
        if (outcome->error == std::errc::operation_not_supported) {
            direct_unsupported = true;
            unsupported = true;
            co_return boost::system::error_code{};
        }
        if (outcome->error) co_return outcome->error;
        if (outcome->ended) co_return net::error::eof;
        if (length > 0 && outcome->would_block) {
            auto [wait_error] = co_await socket.async_wait(net::socket_base::wait_write, as_result);
            if (wait_error) co_return wait_error;
        }
    }
    co_return boost::system::error_code{};
}

// Each chunk is read on the pool into one buffer, then written.
net::awaitable<boost::system::error_code> send_through_reads(net::ip::tcp::socket& socket, platform::File const& file,
                                                             std::uint64_t offset, std::uint64_t length,
                                                             net::thread_pool& pool, Progress& progress)
{
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, stream_chunk_bytes)));
    while (length > 0) {
        std::span<std::byte> const chunk(buffer.data(),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        auto task = [&file, offset, chunk] { return file.read_at(offset, chunk); };
        auto outcome = co_await run_blocking(pool, std::move(task));
        if (!outcome) co_return net::error::operation_aborted;
        if (!*outcome) co_return boost::system::error_code(outcome->error());
        std::size_t const n = **outcome;
        if (n == 0) co_return net::error::eof;
        net::const_buffer const bytes(chunk.data(), n);
        auto const write_error = co_await write_all(socket, {&bytes, 1}, progress);
        if (write_error) co_return write_error;
        offset += n;
        length -= n;
    }
    co_return boost::system::error_code{};
}

}  // namespace

net::awaitable<boost::system::error_code> write_all(net::ip::tcp::socket& socket,
                                                    std::span<net::const_buffer const> bytes, Progress& progress,
                                                    int flags)
{
    std::vector<net::const_buffer> pending(bytes.begin(), bytes.end());
    auto first = pending.begin();
    for (;;) {
        while (first != pending.end() && first->size() == 0) ++first;
        if (first == pending.end()) co_return boost::system::error_code{};
        boost::system::error_code error;
        std::size_t sent = socket.send(std::span<net::const_buffer const>(first, pending.end()), flags, error);
        if (sent > 0) progress = now_ticks();
        for (; sent > 0; ++first) {
            if (sent < first->size()) {
                *first += sent;
                break;
            }
            sent -= first->size();
        }
        if (would_block(error)) std::tie(error) = co_await socket.async_wait(net::socket_base::wait_write, as_result);
        if (error) co_return error;
    }
}

net::awaitable<boost::system::error_code> send_file(net::ip::tcp::socket& socket, platform::File const& file,
                                                    std::uint64_t offset, std::uint64_t length, net::thread_pool& pool,
                                                    Progress& progress)
{
    if (!direct_unsupported) {
        bool unsupported = false;
        auto const error = co_await send_directly(socket, file, offset, length, pool, progress, unsupported);
        if (!unsupported) co_return error;
    }
    co_return co_await send_through_reads(socket, file, offset, length, pool, progress);
}

}  // namespace orvessa::http
