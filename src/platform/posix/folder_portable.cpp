// Listings and file calls on POSIX systems other than Linux: listings through a directory
// stream, and no calls that answer only from memory.
#include "platform/folder.hpp"
#include "platform/posix/descriptors.hpp"

#include <cerrno>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <unistd.h>

namespace orvessa::platform {

using namespace posix;

// ---- File ----------------------------------------------------------------------------

IoResult<std::size_t> File::read_at_once(std::uint64_t, std::span<std::byte>) const { return not_supported(); }

IoResult<bool> File::in_memory(std::uint64_t, std::uint64_t) const
{
    // in_place_error marks the error side explicitly, since an error code can also be converted to
    // bool, the value type.
    return IoResult<bool>(boost::system::in_place_error, not_supported());
}

// ---- FolderReader ------------------------------------------------------------------

struct FolderReader::State {
    DIR* dir = nullptr;
    // Set at the end of the stream or after its first error, so later calls return nothing rather
    // than read a finished stream.
    bool ended = false;
    ~State()
    {
        // closedir also closes the descriptor the stream took over in list().
        if (dir != nullptr) ::closedir(dir);
    }
};

std::optional<FolderEntry> FolderReader::next()
{
    // A moved-from reader has no state and yields nothing.
    if (!state_ || state_->ended) return std::nullopt;
    for (;;) {
        // readdir returns null both at the end and on failure; errno, cleared beforehand, tells
        // the two apart.
        errno = 0;
        dirent const* entry = ::readdir(state_->dir);
        if (entry == nullptr) {
            state_->ended = true;
            if (errno != 0) return FolderEntry{EntryKind::error, {}, last_error()};
            return std::nullopt;
        }
        std::string_view const name(entry->d_name);
        if (name == "." || name == "..") continue;

        // dirfd gives the stream's own descriptor, so a missing type is looked up inside the
        // listed folder, not the working folder.
        auto const kind = entry_kind(::dirfd(state_->dir), entry->d_name, entry->d_type);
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
    // Once fdopendir succeeds the stream owns fd; on failure fd is closed here, after errno is
    // saved, since close may change it.
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        std::error_code const error = last_error();
        ::close(fd);
        return error;
    }
    auto state = std::make_unique<FolderReader::State>();
    state->dir = dir;
    return FolderReader(std::move(state));
}

// No listing answers from memory on these systems, so listing in place is the plain listing.
IoResult<FolderReader> Folder::list_in_place() const { return list(); }

IoResult<SizedFile> Folder::open_file_at_once(NativeName const&) const { return not_supported(); }

}  // namespace orvessa::platform
