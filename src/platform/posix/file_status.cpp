/*
 * Reads an open file's size in bytes and its modification time in whole seconds from fstat, or
 * returns errno's error.
 */
#include "platform/file_status.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace orvessa::platform {

IoResult<FileStatus> file_status(File const& file)
{
    struct stat st;
    if (::fstat(file.native_handle(), &st) != 0) return std::error_code(errno, std::system_category());
    return FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}

}  // namespace orvessa::platform
