// Folder handles on POSIX: directory descriptors, openat with O_NOFOLLOW, getdents64 on
// Linux and fdopendir elsewhere.
#include "platform/folder.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#endif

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

#if defined(__linux__)
// Every component a plain name: no root, no empty, "." or ".." component.
bool plain_relative(std::string_view relative) noexcept
{
    if (relative.empty()) return false;
    for (;;) {
        std::size_t const slash = relative.find('/');
        std::string_view const name = relative.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        relative.remove_prefix(slash + 1);
    }
}

// The kernel walks the whole relative path itself, refusing to leave the folder and to pass
// any link, and answers only from its lookup cache; a folder the cache does not know, or one
// on a file system that must ask a server, makes it fail with EAGAIN.
int open_cached(int folder, char const* relative, std::uint64_t flags) noexcept
{
    open_how how{};
    how.flags = flags | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_CACHED;
    return static_cast<int>(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
}
#endif

std::error_code not_supported() noexcept { return std::make_error_code(std::errc::operation_not_supported); }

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

IoResult<std::size_t> File::read_at_once(std::uint64_t offset, std::span<std::byte> out) const
{
#if defined(__linux__)
    iovec vector{out.data(), out.size()};
    for (;;) {
        ssize_t const n = ::preadv2(handle_.get(), &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
#else
    (void)offset;
    (void)out;
    return not_supported();
#endif
}

IoResult<bool> File::in_memory(std::uint64_t offset, std::uint64_t length) const
{
#if defined(__linux__)
    // cachestat(2), Linux 6.5 and later; older systems' headers lack it, so it is spelled here.
    struct Range {
        std::uint64_t offset;
        std::uint64_t length;
    };
    struct Counts {
        std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
    };
    constexpr long cachestat = 451;
    auto const failed = [](std::error_code error) { return IoResult<bool>(boost::system::in_place_error, error); };
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed)) return failed(not_supported());
    if (length == 0) return true;
    Range const range{offset, length};
    Counts counts{};
    if (::syscall(cachestat, handle_.get(), &range, &counts, 0) != 0) {
        if (errno != ENOSYS && errno != EPERM) return failed(last_error());
        missing.store(true, std::memory_order_relaxed);  // a kernel without it, or a filter that forbids it
        return failed(not_supported());
    }
    static std::uint64_t const page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t const pages = (offset + length - 1) / page - offset / page + 1;
    return counts.cached >= pages;
#else
    (void)offset;
    (void)length;
    return IoResult<bool>(boost::system::in_place_error, not_supported());
#endif
}

// ---- Listing -------------------------------------------------------------------------

namespace {

// An entry's kind from the type its listing gave; some file systems leave the type out, and it
// is then asked for without following a link.
IoResult<EntryKind> entry_kind(int folder, char const* name, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return type == DT_LNK ? EntryKind::link : type == DT_DIR ? EntryKind::folder : EntryKind::other;
}

}  // namespace

#if defined(__linux__)

// On Linux the entries are read with getdents64 straight into a buffer of the listing's own:
// no directory stream, so a listing can also read through its folder's own descriptor.
struct Listing::State {
    UniqueHandle owned;  // the descriptor opened for this listing; none when it reads its folder's
    int fd = -1;
    std::size_t size = 0;    // bytes of records in `buffer`
    std::size_t offset = 0;  // the next record
    bool ended = false;
    alignas(dirent64) std::array<char, 16384> buffer;
};

std::optional<Entry> Listing::next()
{
    if (!state_ || state_->ended) return std::nullopt;
    State& s = *state_;
    for (;;) {
        if (s.offset >= s.size) {
            ssize_t n;
            do {
                n = ::getdents64(s.fd, s.buffer.data(), s.buffer.size());
            } while (n < 0 && errno == EINTR);
            // A folder removed while open has no entries left; the system may say so with ENOENT.
            if (n < 0 && errno == ENOENT) n = 0;
            if (n <= 0) {
                s.ended = true;
                if (n < 0) return Entry{EntryKind::error, {}, last_error()};
                return std::nullopt;
            }
            s.size = static_cast<std::size_t>(n);
            s.offset = 0;
        }
        dirent64 entry;
        std::memcpy(&entry, s.buffer.data() + s.offset, offsetof(dirent64, d_name));
        char const* const name_start = s.buffer.data() + s.offset + offsetof(dirent64, d_name);
        s.offset += entry.d_reclen;
        std::string_view const name(name_start);
        if (name == "." || name == "..") continue;

        auto const kind = entry_kind(s.fd, name_start, entry.d_type);
        if (!kind) return Entry{EntryKind::error, NativeName(name), kind.error()};
        return Entry{*kind, NativeName(name), {}};
    }
}

#else

struct Listing::State {
    DIR* dir = nullptr;
    bool ended = false;
    ~State()
    {
        if (dir != nullptr) ::closedir(dir);
    }
};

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

        auto const kind = entry_kind(::dirfd(state_->dir), entry->d_name, entry->d_type);
        if (!kind) return Entry{EntryKind::error, NativeName(name), kind.error()};
        return Entry{*kind, NativeName(name), {}};
    }
}

#endif

Listing::Listing(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;
Listing::~Listing() = default;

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

IoResult<Listing> Folder::list() const
{
    // A fresh descriptor of its own, so that two listings never share a read position.
    int const fd = open_directory_at(handle_.get(), ".", 0);
    if (fd < 0) return last_error();
#if defined(__linux__)
    auto state = std::make_unique<Listing::State>();
    state->owned = UniqueHandle(fd);
    state->fd = fd;
#else
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        std::error_code const error = last_error();
        ::close(fd);
        return error;
    }
    auto state = std::make_unique<Listing::State>();
    state->dir = dir;
#endif
    return Listing(std::move(state));
}

IoResult<Listing> Folder::list_in_place() const
{
#if defined(__linux__)
    auto state = std::make_unique<Listing::State>();
    state->fd = handle_.get();
    return Listing(std::move(state));
#else
    return list();
#endif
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

IoResult<SizedFile> Folder::open_file_at_once(NativeName const& relative) const
{
#if defined(__linux__)
    if (holds_nul(relative)) return invalid_name();
    if (!plain_relative(relative)) return make_error_code(Errc::invalid_media_path);
    // As open_file: the type is read first, from a handle that opens nothing (O_PATH); the
    // file is then opened for reading through that handle, so that it is the same file.
    int const path_fd = open_cached(handle_.get(), relative.c_str(), O_PATH);
    if (path_fd < 0) return last_error();
    UniqueHandle const path_handle(path_fd);
    struct stat seen;
    if (::fstat(path_fd, &seen) != 0) return last_error();
    if (!S_ISREG(seen.st_mode)) return make_error_code(Errc::not_regular_file);
    std::array<char, 32> reopen;
    std::snprintf(reopen.data(), reopen.size(), "/proc/self/fd/%d", path_fd);
    int const fd = ::open(reopen.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Without /proc the caller walks as it would without this call.
    if (fd < 0) return last_error();
    return SizedFile{File(UniqueHandle(fd)), static_cast<std::uint64_t>(seen.st_size)};
#else
    (void)relative;
    return not_supported();
#endif
}

}  // namespace orvessa::platform
