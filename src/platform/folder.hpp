// The operating-system layer for files: folder handles, listings and files, opened one
// name at a time beneath a handle without ever following a link. Nothing here knows of
// HTTP or of the registries; the POSIX and Windows implementations sit behind it.
#pragma once

#include "platform/errors.hpp"
#include "platform/handle.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace orvessa::platform {

// A path as the system spells it: exact bytes on POSIX, UTF-16 on Windows.
using NativePath = std::filesystem::path;
using NativeName = std::filesystem::path::string_type;

enum class EntryKind { folder, link, other, error };

struct FolderEntry {
    EntryKind kind;
    NativeName name;        // for an error entry: empty when the folder could not be read
    std::error_code error;  // set for an error entry only
};

// An open regular file; closed with its last owner.
class File {
public:
    File() = default;

    IoResult<std::uint64_t> size() const;
    // Reads up to out.size() bytes at `offset`; 0 at the end of the file.
    IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;
    // The same, but only what the system holds in memory: fails at once (with
    // resource_unavailable_try_again, or operation_not_supported where it cannot tell)
    // rather than wait for a disk. A short count means the rest is not in memory.
    IoResult<std::size_t> read_at_once(std::uint64_t offset, std::span<std::byte> out) const;
    // Whether every page of the range is in memory, so that reading or sending it will not
    // wait for a disk; operation_not_supported where the system cannot say.
    IoResult<bool> in_memory(std::uint64_t offset, std::uint64_t length) const;
    // The descriptor or handle, for zero-copy sending; owned by this object.
    NativeHandle native_handle() const noexcept { return handle_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

private:
    friend class Folder;
    explicit File(UniqueHandle handle) noexcept : handle_(std::move(handle)) {}
    UniqueHandle handle_;
};

// What tells one folder from another for as long as both exist: the device and the inode
// number, or on Windows the volume and the file ID.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::array<unsigned char, 16> file{};

    bool operator==(FolderIdentity const&) const = default;
};

// A file opened with its size as it was read then.
struct SizedFile;

// One folder's entries, read lazily; independent of every other listing of that folder.
class FolderReader {
public:
    FolderReader(FolderReader&&) noexcept;
    FolderReader& operator=(FolderReader&&) noexcept;
    ~FolderReader();

    // The next entry without "." and "..", or nothing at the end. A failure to read the
    // folder is an error entry that ends the sequence; an entry whose kind cannot be read is an
    // error entry with its name, and the sequence goes on.
    std::optional<FolderEntry> next();

private:
    friend class Folder;
    struct State;
    explicit FolderReader(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// An open folder handle; move-only, closed with its owner on every path.
class Folder {
public:
    // Opens a root (such as "/" or "C:\") directly by its text; fails unless it is a folder.
    static IoResult<Folder> open_root(NativePath const& root);
    // Opens one name beneath this folder as a folder; a link at that name is refused.
    IoResult<Folder> open_child(NativeName const& name) const;
    // A second, independent handle to the same folder.
    IoResult<Folder> duplicate() const;
    IoResult<FolderIdentity> identity() const;
    // Opens the folder this one lies in, which must be `expected`: the identity the caller
    // recorded on its way down from there. Another folder (this one was moved meanwhile)
    // fails with Errc::folder_moved, so that a climb never leaves the tree it came down.
    IoResult<Folder> open_parent(FolderIdentity const& expected) const;
    IoResult<FolderReader> list() const;
    // A listing through this handle itself, on systems where that saves opening the folder
    // again: only for a handle just opened (so at its start) that nothing else lists, and the
    // listing must not outlive it. Elsewhere the same as list().
    IoResult<FolderReader> list_in_place() const;
    // Opens one name beneath this folder for reading; only a regular file is accepted,
    // and a link, folder, FIFO, socket or device is refused without blocking.
    IoResult<File> open_file(NativeName const& name) const;
    // Opens the regular file at `relative` (plain names joined by the separator) beneath this
    // folder in one step, with the same guarantees, but only when the system can do it at once
    // from what it has in memory; otherwise fails, and the caller walks on a thread that may
    // wait. Where the system has no such call it fails with operation_not_supported.
    IoResult<SizedFile> open_file_at_once(NativeName const& relative) const;

private:
    explicit Folder(UniqueHandle handle) noexcept : handle_(std::move(handle)) {}
    UniqueHandle handle_;
};

struct SizedFile {
    File file;
    std::uint64_t size;
};

// The browsable roots, in order: the home folder when set, then the system's roots.
std::vector<NativePath> root_paths();

}  // namespace orvessa::platform
