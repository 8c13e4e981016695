// What the POSIX folder layers share: errors from errno, names the system would cut short,
// and the kind of a listed entry.
#pragma once

#include "platform/errors.hpp"
#include "platform/folder.hpp"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvessa::platform::posix {

inline std::error_code last_error() noexcept { return {errno, std::system_category()}; }

inline std::error_code not_supported() noexcept { return std::make_error_code(std::errc::operation_not_supported); }

// The system reads a name up to its first NUL byte, so such a name would open the entry
// named by its prefix: it is refused instead.
inline bool holds_nul(NativeName const& name) noexcept { return name.find('\0') != NativeName::npos; }

inline std::error_code invalid_name() noexcept { return {EINVAL, std::system_category()}; }

inline int open_directory_at(int dir, char const* name, int extra_flags) noexcept
{
    int fd;
    do {
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An entry's kind from the type its listing gave; some file systems leave the type out, and it
// is then asked for without following a link.
inline IoResult<EntryKind> entry_kind(int folder, char const* name, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return type == DT_LNK ? EntryKind::link : type == DT_DIR ? EntryKind::folder : EntryKind::other;
}

}  // namespace orvessa::platform::posix
