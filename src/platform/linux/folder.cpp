// Linux's own folder and file calls: listings read with getdents64, reads and opens that
// answer only from memory (preadv2 with RWF_NOWAIT, openat2 with RESOLVE_CACHED), and
// cachestat to tell whether a range is in memory.
#include "platform/folder.hpp"

#include "platform/posix/descriptors.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

using namespace posix;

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

}  // namespace

// ---- File ----------------------------------------------------------------------------

IoResult<std::size_t> File::read_at_once(std::uint64_t offset, std::span<std::byte> out) const
{
    iovec vector{out.data(), out.size()};
    for (;;) {
        ssize_t const n = ::preadv2(handle_.get(), &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

IoResult<bool> File::in_memory(std::uint64_t offset, std::uint64_t length) const
{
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
}

// ---- FolderReader ------------------------------------------------------------------

// The entries are read with getdents64 straight into a buffer of the listing's own: no
// directory stream, so a listing can also read through its folder's own descriptor.
struct FolderReader::State {
    UniqueHandle owned;  // the descriptor opened for this listing; none when it reads its folder's
    int fd = -1;
    std::size_t size = 0;    // bytes of records in `buffer`
    std::size_t offset = 0;  // the next record
    bool ended = false;
    alignas(dirent64) std::array<char, 16384> buffer;
};

std::optional<FolderEntry> FolderReader::next()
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
                if (n < 0) return FolderEntry{EntryKind::error, {}, last_error()};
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
        if (!kind) return FolderEntry{EntryKind::error, NativeName(name), kind.error()};
        return FolderEntry{*kind, NativeName(name), {}};
    }
}

FolderReader::FolderReader(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;
FolderReader::~FolderReader() = default;

// ---- Folder --------------------------------------------------------------------------

IoResult<FolderReader> Folder::list() const
{
    // A fresh descriptor of its own, so that two listings never share a read position.
    int const fd = open_directory_at(handle_.get(), ".", 0);
    if (fd < 0) return last_error();
    auto state = std::make_unique<FolderReader::State>();
    state->owned = UniqueHandle(fd);
    state->fd = fd;
    return FolderReader(std::move(state));
}

IoResult<FolderReader> Folder::list_in_place() const
{
    auto state = std::make_unique<FolderReader::State>();
    state->fd = handle_.get();
    return FolderReader(std::move(state));
}

IoResult<SizedFile> Folder::open_file_at_once(NativeName const& relative) const
{
    if (holds_nul(relative)) return invalid_name();
    // Anything but plain names is declined; the caller's walk then says what is wrong with it.
    if (!plain_relative(relative)) return std::make_error_code(std::errc::invalid_argument);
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
}

}  // namespace orvessa::platform
