#include "http/file_sender.hpp"

#include "core/blocking.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#if defined(__linux__) && !defined(ORVESSA_STREAM_WITH_READS)
#define ORVESSA_USE_SENDFILE 1
#include <sys/sendfile.h>
#endif

namespace orvessa::http {
namespace {

namespace net = boost::asio;
constexpr auto as_result = net::as_tuple(net::use_awaitable);

#if ORVESSA_USE_SENDFILE

// One visit to the blocking pool moves at most this much before the pool thread is freed
// for other streams; a turn on the network thread, which other connections share, less.
constexpr std::uint64_t bytes_per_visit = 8 * 1024 * 1024;
constexpr std::uint64_t bytes_per_turn = 2 * 1024 * 1024;
// One sendfile call moves at most this much. Nothing of it is held in the program, so a call
// may be large: each call costs a trip into the system, and small calls cap one stream's rate.
constexpr std::uint64_t bytes_per_call = 2 * 1024 * 1024;

struct Pushed {
    std::uint64_t sent = 0;
    bool would_block = false;  // the socket's buffer is full: wait until it drains
    bool ended = false;        // the file ended before `length`
    int error = 0;
};

// Copies from the file to the non-blocking socket until done, blocked, or `share` is sent.
Pushed push(int socket, int file, std::uint64_t offset, std::uint64_t length, std::uint64_t share, Progress& progress)
{
    Pushed pushed;
    while (pushed.sent < length && pushed.sent < share) {
        auto position = static_cast<off_t>(offset + pushed.sent);
        std::size_t const count = static_cast<std::size_t>(std::min(length - pushed.sent, bytes_per_call));
        ssize_t const n = ::sendfile(socket, file, &position, count);
        if (n > 0) {
            pushed.sent += static_cast<std::uint64_t>(n);
            progress = now_ticks();
        } else if (n == 0) {
            pushed.ended = true;
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pushed.would_block = true;
            break;
        } else if (errno != EINTR) {
            pushed.error = errno;
            break;
        }
    }
    return pushed;
}

#endif

}  // namespace

std::int64_t now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

net::awaitable<boost::system::error_code> write_all(net::ip::tcp::socket& socket, net::const_buffer bytes,
                                                    Progress& progress)
{
    while (bytes.size() > 0) {
        boost::system::error_code error;
        std::size_t const n = socket.write_some(bytes, error);
        if (n > 0) {
            bytes += n;
            progress = now_ticks();
        }
        if (error == net::error::would_block || error == net::error::try_again) {
            std::tie(error) = co_await socket.async_wait(net::socket_base::wait_write, as_result);
        }
        if (error) co_return error;
    }
    co_return boost::system::error_code{};
}

#if ORVESSA_USE_SENDFILE

net::awaitable<boost::system::error_code> send_file(net::ip::tcp::socket& socket, platform::File const& file,
                                                    std::uint64_t offset, std::uint64_t length, net::thread_pool& pool,
                                                    Progress& progress)
{
    int const socket_fd = socket.native_handle();
    int const file_fd = file.native_handle();
    while (length > 0) {
        // Pages in memory go out from this thread; the pool reads what must come from a disk.
        std::optional<Pushed> outcome;
        if (auto const resident = file.in_memory(offset, std::min(length, bytes_per_turn)); resident && *resident) {
            outcome = push(socket_fd, file_fd, offset, length, bytes_per_turn, progress);
        } else {
            auto task = [socket_fd, file_fd, offset, length, &progress] {
                return push(socket_fd, file_fd, offset, length, bytes_per_visit, progress);
            };
            auto pooled = co_await run_blocking(pool, std::move(task));
            if (!pooled) co_return net::error::operation_aborted;
            outcome = *pooled;
        }
        offset += outcome->sent;
        length -= outcome->sent;
        if (outcome->error != 0) co_return boost::system::error_code(outcome->error, boost::system::system_category());
        if (outcome->ended) co_return net::error::eof;
        if (length > 0 && outcome->would_block) {
            auto [wait_error] = co_await socket.async_wait(net::socket_base::wait_write, as_result);
            if (wait_error) co_return wait_error;
        }
    }
    co_return boost::system::error_code{};
}

#else

// Without sendfile: each chunk is read on the blocking pool into one buffer, then written.
net::awaitable<boost::system::error_code> send_file(net::ip::tcp::socket& socket, platform::File const& file,
                                                    std::uint64_t offset, std::uint64_t length, net::thread_pool& pool,
                                                    Progress& progress)
{
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, stream_chunk_bytes)));
    while (length > 0) {
        std::span<std::byte> const chunk(buffer.data(),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        auto task = [&file, offset, chunk] { return file.read_at(offset, chunk); };
        auto outcome = co_await run_blocking(pool, std::move(task));
        if (!outcome) co_return net::error::operation_aborted;
        if (!*outcome) co_return boost::system::error_code(outcome->error().value(), boost::system::system_category());
        std::size_t const n = **outcome;
        if (n == 0) co_return net::error::eof;
        auto const write_error = co_await write_all(socket, net::buffer(chunk.data(), n), progress);
        if (write_error) co_return write_error;
        offset += n;
        length -= n;
    }
    co_return boost::system::error_code{};
}

#endif

}  // namespace orvessa::http
