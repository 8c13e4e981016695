// Sending a file's bytes with sendfile(2): nothing of them passes through the program, so one
// call may move a lot.
#include "platform/socket.hpp"

#include <cerrno>

#include <sys/sendfile.h>

namespace orvessa::platform {

IoResult<std::size_t> send_file_part(NativeSocket socket, NativeHandle file, std::uint64_t offset,
                                     std::size_t count) noexcept
{
    for (;;) {
        auto position = static_cast<off_t>(offset);
        ssize_t const n = ::sendfile(socket, file, &position, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno != EINTR) return std::error_code(errno, std::system_category());
    }
}

}  // namespace orvessa::platform
