// Folder handles on POSIX: directory descriptors opened one name at a time with openat and
// O_NOFOLLOW. Listings and the calls that answer at once are Linux's own (platform/linux/)
// or portable (folder_portable.cpp).
#include "platform/folder.hpp"

#include "platform/posix/descriptors.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

using namespace posix;

FolderIdentity identity_of(struct stat const& st) noexcept
{
    FolderIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    static_assert(sizeof st.st_ino <= sizeof identity.file);
    std::memcpy(identity.file.data(), &st.st_ino, sizeof st.st_ino);
    return identity;
}

}  // namespace

void UniqueHandle::close(NativeHandle handle) noexcept { ::close(handle); }

// ---- File ----------------------------------------------------------------------------

IoResult<std::uint64_t> File::size() const
{
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const
{
    for (;;) {
        ssize_t const n = ::pread(handle_.get(), out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

// ---- Folder --------------------------------------------------------------------------

IoResult<Folder> Folder::open_root(NativePath const& root)
{
    if (holds_nul(root.native())) return invalid_name();
    int const fd = open_directory_at(AT_FDCWD, root.c_str(), 0);
    if (fd < 0) return last_error();
    return Folder(UniqueHandle(fd));
}

IoResult<Folder> Folder::open_child(NativeName const& name) const
{
    if (holds_nul(name)) return invalid_name();
    int const fd = open_directory_at(handle_.get(), name.c_str(), O_NOFOLLOW);
    if (fd < 0) return last_error();
    return Folder(UniqueHandle(fd));
}

IoResult<Folder> Folder::duplicate() const
{
    int const fd = ::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return last_error();
    return Folder(UniqueHandle(fd));
}

IoResult<FolderIdentity> Folder::identity() const
{
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return last_error();
    return identity_of(st);
}

IoResult<Folder> Folder::open_parent(FolderIdentity const& expected) const
{
    int const fd = open_directory_at(handle_.get(), "..", 0);
    if (fd < 0) return last_error();
    Folder parent{UniqueHandle(fd)};
    struct stat st;
    if (::fstat(fd, &st) != 0) return last_error();
    if (identity_of(st) != expected) return make_error_code(Errc::folder_moved);
    return parent;
}

IoResult<File> Folder::open_file(NativeName const& name) const
{
    if (holds_nul(name)) return invalid_name();
    // The type is checked before the open, as opening a device can act on it; and again on
    // the open handle, since the name may have been replaced in between.
    struct stat st;
    if (::fstatat(handle_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) return std::error_code(ELOOP, std::system_category());  // as O_NOFOLLOW says
    if (!S_ISREG(st.st_mode)) return make_error_code(Errc::not_regular_file);
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO swapped in after the check from hanging the open.
        fd = ::openat(handle_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    File file{UniqueHandle(fd)};
    if (::fstat(fd, &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return make_error_code(Errc::not_regular_file);
    return file;
}

}  // namespace orvessa::platform
