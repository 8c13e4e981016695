// Folder handles on POSIX: directory descriptors, openat with O_NOFOLLOW, fdopendir.
#include "platform/folder.hpp"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// The system reads a name up to its first NUL byte, so such a name would open the entry
// named by its prefix: it is refused instead.
bool holds_nul(NativeName const& name) noexcept { return name.find('\0') != NativeName::npos; }

std::error_code invalid_name() noexcept { return {EINVAL, std::system_category()}; }

int open_directory_at(int dir, char const* name, int extra_flags) noexcept
{
    int fd;
    do {
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

// ---- Listing -------------------------------------------------------------------------

struct Listing::State {
    DIR* dir = nullptr;
    bool ended = false;
    ~State()
    {
        if (dir != nullptr) ::closedir(dir);
    }
};

Listing::Listing(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;
Listing::~Listing() = default;

std::optional<Entry> Listing::next()
{
    if (!state_ || state_->ended) return std::nullopt;
    for (;;) {
        errno = 0;
        dirent const* entry = ::readdir(state_->dir);
        if (entry == nullptr) {
            state_->ended = true;
            if (errno != 0) return Entry{EntryKind::error, {}, last_error()};
            return std::nullopt;
        }
        std::string_view const name(entry->d_name);
        if (name == "." || name == "..") continue;

        EntryKind kind = EntryKind::other;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type out; ask for it without following a link.
            struct stat st;
            if (::fstatat(::dirfd(state_->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return Entry{EntryKind::error, NativeName(name), last_error()};
            }
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
            kind = EntryKind::link;
        } else if (type == DT_DIR) {
            kind = EntryKind::folder;
        }
        return Entry{kind, NativeName(name), {}};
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

IoResult<Listing> Folder::list() const
{
    // A fresh descriptor of its own, so that two listings never share a read position.
    int const fd = open_directory_at(handle_.get(), ".", 0);
    if (fd < 0) return last_error();
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        std::error_code const error = last_error();
        ::close(fd);
        return error;
    }
    auto state = std::make_unique<Listing::State>();
    state->dir = dir;
    return Listing(std::move(state));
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
