// Systems other than Linux stream a file through reads: their sendfile calls differ, and
// none is wired in yet.
#include "platform/socket.hpp"

namespace orvessa::platform {

IoResult<std::size_t> send_file_part(NativeSocket, NativeHandle, std::uint64_t, std::size_t) noexcept
{
    return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace orvessa::platform
