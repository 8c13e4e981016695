/*
 * Reads a file's size and last-write time from its handle, giving the time as whole seconds since
 * 1970 UTC, or the system's last error when the query fails.
 */
#include "platform/file_status.hpp"

#include "platform/windows/system_error.hpp"

#include <windows.h>

namespace orvessa::platform {

IoResult<FileStatus> file_status(File const& file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.native_handle(), &info)) return windows::last_windows_error();
    std::uint64_t const size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    std::uint64_t const ticks =
        (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    // Seconds between 1601-01-01 and 1970-01-01; ticks are floored to whole seconds before the
    // shift.
    constexpr std::int64_t seconds_1601_to_1970 = 11'644'473'600;
    return FileStatus{size, static_cast<std::int64_t>(ticks / 10'000'000) - seconds_1601_to_1970};
}

}  // namespace orvessa::platform
