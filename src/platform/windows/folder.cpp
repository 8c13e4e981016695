// Folder handles on Windows: a root opened by path with CreateFileW, every name beneath it
// opened relative to its folder's handle with NtCreateFile without following a reparse point,
// and listings read through a handle of their own with GetFileInformationByHandleEx.
#include "platform/folder.hpp"

#include "platform/windows/system_error.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>
#include <winternl.h>

namespace orvessa::platform {
namespace {

using windows::last_windows_error;
using windows::nt_error;
using windows::windows_error;

constexpr ULONG share_read_write = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The system would end a name at a NUL character and open the entry its prefix names.
bool holds_nul(std::wstring_view name) noexcept { return name.find(L'\0') != std::wstring_view::npos; }

// Symbolic links and junctions are reparse points whose tag has the name-surrogate bit.
bool is_link(DWORD attributes, DWORD tag) noexcept
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

IoResult<FILE_ATTRIBUTE_TAG_INFO> attribute_tag(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return last_windows_error();
    return info;
}

// Opens `name` relative to the folder `parent` with read access. The reparse point at that
// name, if any, is opened itself rather than followed. An empty name opens `parent` anew.
IoResult<HANDLE> open_relative(HANDLE parent, std::wstring_view name, ULONG options, ULONG share)
{
    if (holds_nul(name)) return windows_error(ERROR_INVALID_NAME);
    if (name.size() * sizeof(wchar_t) > 0xfffe) return windows_error(ERROR_FILENAME_EXCED_RANGE);
    auto const bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING text{bytes, bytes, const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = parent;
    attributes.ObjectName = &text;
    // Names are looked up as Win32 looks them up: without regard to case.
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    NTSTATUS const result =
        ::NtCreateFile(&handle, FILE_GENERIC_READ, &attributes, &status, nullptr, 0, share, FILE_OPEN,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(result)) return nt_error(result);
    return handle;
}

IoResult<FolderIdentity> identity_of(HANDLE handle)
{
    FolderIdentity identity;
    FILE_ID_INFO info{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        identity.device = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId.Identifier == sizeof identity.file);
        std::memcpy(identity.file.data(), info.FileId.Identifier, sizeof info.FileId.Identifier);
        return identity;
    }
    // Where the file system does not answer that (Wine's, for one), the 64-bit file index.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!::GetFileInformationByHandle(handle, &basic)) return last_windows_error();
    identity.device = basic.dwVolumeSerialNumber;
    std::uint64_t const index = std::uint64_t{basic.nFileIndexHigh} << 32 | basic.nFileIndexLow;
    std::memcpy(identity.file.data(), &index, sizeof index);
    return identity;
}

}  // namespace

void UniqueHandle::close(NativeHandle handle) noexcept { ::CloseHandle(handle); }

// ---- File ----------------------------------------------------------------------------

IoResult<std::uint64_t> File::size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return last_windows_error();
    return static_cast<std::uint64_t>(size.QuadPart);
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    auto const want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(handle_.get(), out.data(), want, &read, &at)) {
        DWORD const error = ::GetLastError();
        // A read at or past the end of a file opened for synchronous reads.
        if (error == ERROR_HANDLE_EOF) return std::size_t{0};
        return windows_error(error);
    }
    return static_cast<std::size_t>(read);
}

// Windows has no way to ask for only what is in memory: callers read on a thread that may wait.
IoResult<std::size_t> File::read_at_once(std::uint64_t, std::span<std::byte>) const
{
    return std::make_error_code(std::errc::operation_not_supported);
}

IoResult<bool> File::in_memory(std::uint64_t, std::uint64_t) const
{
    return IoResult<bool>(boost::system::in_place_error, std::make_error_code(std::errc::operation_not_supported));
}

// ---- FolderReader ------------------------------------------------------------------

struct FolderReader::State {
    UniqueHandle handle;
    // FILE_FULL_DIR_INFO records must be 8-byte aligned.
    std::vector<std::uint64_t> buffer = std::vector<std::uint64_t>(64 * 1024 / sizeof(std::uint64_t));
    std::size_t offset = 0;
    bool batch = false;    // records of the last read remain at `offset`
    bool started = false;  // the first read restarts the enumeration
    bool ended = false;
};

FolderReader::FolderReader(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;
FolderReader::~FolderReader() = default;

std::optional<FolderEntry> FolderReader::next()
{
    if (!state_) return std::nullopt;
    State& s = *state_;
    for (;;) {
        if (!s.batch) {
            if (s.ended) return std::nullopt;
            auto const kind = s.started ? FileFullDirectoryInfo : FileFullDirectoryRestartInfo;
            s.started = true;
            if (!::GetFileInformationByHandleEx(s.handle.get(), kind, s.buffer.data(),
                                                static_cast<DWORD>(s.buffer.size() * sizeof(std::uint64_t)))) {
                s.ended = true;
                DWORD const error = ::GetLastError();
                if (error == ERROR_NO_MORE_FILES) return std::nullopt;
                return FolderEntry{EntryKind::error, {}, windows_error(error)};
            }
            s.offset = 0;
            s.batch = true;
        }
        auto const* const record = reinterpret_cast<std::byte const*>(s.buffer.data()) + s.offset;
        auto const* const info = reinterpret_cast<FILE_FULL_DIR_INFO const*>(record);
        if (info->NextEntryOffset == 0) {
            s.batch = false;
        } else {
            s.offset += info->NextEntryOffset;
        }
        auto const* const name_start =
            reinterpret_cast<wchar_t const*>(record + offsetof(FILE_FULL_DIR_INFO, FileName));
        std::wstring_view const name(name_start, info->FileNameLength / sizeof(wchar_t));
        if (name == L"." || name == L"..") continue;

        // For a reparse point the record carries its tag where the EA size would be.
        EntryKind kind = EntryKind::other;
        if (is_link(info->FileAttributes, info->EaSize)) {
            kind = EntryKind::link;
        } else if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = EntryKind::folder;
        }
        return FolderEntry{kind, NativeName(name), {}};
    }
}

// ---- Folder --------------------------------------------------------------------------

IoResult<Folder> Folder::open_root(NativePath const& root)
{
    if (holds_nul(root.native())) return windows_error(ERROR_INVALID_NAME);
    // Shared for reading and writing but not deleting: the folder cannot be removed or renamed
    // while it is open.
    HANDLE const handle = ::CreateFileW(root.c_str(), GENERIC_READ, share_read_write, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_windows_error();
    Folder folder{UniqueHandle(handle)};
    auto const info = attribute_tag(handle);
    if (!info) return info.error();
    if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return windows_error(ERROR_DIRECTORY);
    return folder;
}

IoResult<Folder> Folder::open_child(NativeName const& name) const
{
    // An empty name would open this folder itself.
    if (name.empty()) return windows_error(ERROR_INVALID_NAME);
    auto const handle = open_relative(handle_.get(), name, FILE_DIRECTORY_FILE, share_read_write);
    if (!handle) return handle.error();
    Folder folder{UniqueHandle(*handle)};
    auto const info = attribute_tag(*handle);
    if (!info) return info.error();
    if (is_link(info->FileAttributes, info->ReparseTag)) return windows_error(windows::stopped_on_symlink);
    return folder;
}

IoResult<Folder> Folder::duplicate() const
{
    HANDLE copy = nullptr;
    HANDLE const process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, handle_.get(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return last_windows_error();
    }
    return Folder(UniqueHandle(copy));
}

IoResult<FolderIdentity> Folder::identity() const { return identity_of(handle_.get()); }

IoResult<Folder> Folder::open_parent(FolderIdentity const& expected) const
{
    // Windows has no ".." beneath a handle: the parent is opened by the file ID recorded on the
    // way down, relative to this handle's volume, so it is the very folder the walk came
    // through. An ID that fits in 64 bits is passed as such (NTFS); a longer one whole (ReFS).
    bool const short_id =
        std::all_of(expected.file.begin() + 8, expected.file.end(), [](unsigned char b) { return b == 0; });
    auto const bytes = static_cast<USHORT>(short_id ? 8 : 16);
    std::array<unsigned char, 16> id = expected.file;
    UNICODE_STRING name{bytes, bytes, reinterpret_cast<wchar_t*>(id.data())};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = handle_.get();
    attributes.ObjectName = &name;
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    NTSTATUS const result = ::NtCreateFile(
        &handle, FILE_GENERIC_READ, &attributes, &status, nullptr, 0, share_read_write, FILE_OPEN,
        FILE_DIRECTORY_FILE | FILE_OPEN_BY_FILE_ID | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
        0);
    if (!NT_SUCCESS(result)) return nt_error(result);
    Folder parent{UniqueHandle(handle)};
    auto const info = attribute_tag(handle);
    if (!info) return info.error();
    if (is_link(info->FileAttributes, info->ReparseTag)) return windows_error(windows::stopped_on_symlink);
    auto const found = identity_of(handle);
    if (!found) return found.error();
    if (*found != expected) return make_error_code(Errc::folder_moved);
    return parent;
}

IoResult<FolderReader> Folder::list() const
{
    // A handle of its own: the enumeration's position belongs to the open file, which a
    // duplicated handle would share.
    auto const handle = open_relative(handle_.get(), {}, FILE_DIRECTORY_FILE, share_read_write);
    if (!handle) return handle.error();
    auto state = std::make_unique<FolderReader::State>();
    state->handle = UniqueHandle(*handle);
    return FolderReader(std::move(state));
}

IoResult<FolderReader> Folder::list_in_place() const { return list(); }

IoResult<File> Folder::open_file(NativeName const& name) const
{
    if (name.empty()) return windows_error(ERROR_INVALID_NAME);
    auto const handle =
        open_relative(handle_.get(), name, FILE_NON_DIRECTORY_FILE, share_read_write | FILE_SHARE_DELETE);
    if (!handle) return handle.error();
    File file{UniqueHandle(*handle)};
    auto const info = attribute_tag(*handle);
    if (!info) return info.error();
    if (is_link(info->FileAttributes, info->ReparseTag) || (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return make_error_code(Errc::not_regular_file);
    }
    return file;
}

IoResult<SizedFile> Folder::open_file_at_once(NativeName const&) const
{
    return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace orvessa::platform
