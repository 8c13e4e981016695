#include "media/media.hpp"

#include "core/blocking.hpp"
#include "core/catalog_registry.hpp"
#include "media/range.hpp"
#include "platform/confined.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace orvessa {
namespace {

// Status, start and length for a file of `size` bytes, from the Range header.
MediaReply decide(std::uint64_t size, std::optional<std::string> const& range_header, std::string_view content_type)
{
    MediaReply reply{200, content_type, size, 0, size, {}, std::nullopt};
    RangeResult const decided = range(range_header, size);
    if (std::holds_alternative<Unsatisfiable>(decided)) {
        reply.status = 416;
        reply.length = 0;
    } else if (auto const* bytes = std::get_if<ByteRange>(&decided)) {
        reply.status = 206;
        reply.start = bytes->first;
        reply.length = bytes->last - bytes->first + 1;
    }
    return reply;
}

bool needs_body(MediaReply const& reply, bool head) { return !head && reply.status != 416; }

// Reads a small body with `read` (read_at or read_at_once); false when a read fails, with the
// body cut where it failed. A file that shrank gives a shorter body too, and the connection
// is closed after it.
template <class Read>
bool read_small_body(MediaReply& reply, Read read)
{
    std::string body(static_cast<std::size_t>(reply.length), '\0');
    std::size_t filled = 0;
    bool failed = false;
    while (filled < body.size()) {
        auto const n =
            read(reply.start + filled, std::as_writable_bytes(std::span(body.data() + filled, body.size() - filled)));
        if (!n) failed = true;
        if (!n || *n == 0) break;
        filled += *n;
    }
    body.resize(filled);
    reply.bytes = std::move(body);
    return !failed;
}

// Opens the item, reads its size, decides the range and reads a small body; blocking.
Result<MediaReply> open_and_decide(platform::Folder const& folder, platform::NativePath const& path,
                                   std::optional<std::string> const& range_header, bool head,
                                   std::string_view content_type)
{
    auto file = open_media(folder, path);
    // Why the item cannot be opened is not shown: the answer is the same for every reason.
    if (!file) return ApiError::missing("Media is missing, inaccessible or has become a symbolic link.");
    auto const size = file->size();
    if (!size) return ApiError::folder(size.error());
    MediaReply reply = decide(*size, range_header, content_type);
    if (!needs_body(reply, head)) return reply;
    if (reply.length <= inline_body_bytes) {
        // A read error ends the body where it stands, as a shrunk file does.
        read_small_body(reply,
                        [&](std::uint64_t offset, std::span<std::byte> out) { return file->read_at(offset, out); });
        return reply;
    }
    reply.file = std::move(*file);
    return reply;
}

// The same on the network thread, when the system has everything at hand: the item's name in
// its lookup cache and a small body in memory. Nothing when any step would have to wait, or
// fails: the blocking path then does it all again and decides.
std::optional<MediaReply> answer_at_once(platform::Folder const& folder, platform::NativePath const& path,
                                         std::optional<std::string> const& range_header, bool head,
                                         std::string_view content_type)
{
    auto opened = folder.open_file_at_once(path.native());
    if (!opened) return std::nullopt;
    platform::File* const file = &opened->file;
    MediaReply reply = decide(opened->size, range_header, content_type);
    if (!needs_body(reply, head)) return reply;
    // A large body streams from the file: from this thread while its pages are in memory, from
    // the pool when not. A small one goes out with the header, read now if it is in memory.
    if (reply.length > inline_body_bytes) {
        reply.file = std::move(*file);
        return reply;
    }
    auto const read = [&](std::uint64_t offset, std::span<std::byte> out) -> platform::IoResult<std::size_t> {
        auto const n = file->read_at_once(offset, out);
        // A short read leaves the rest on the disk: wait for none of it here.
        if (n && *n != 0 && *n < out.size()) return std::make_error_code(std::errc::resource_unavailable_try_again);
        return n;
    };
    if (!read_small_body(reply, read)) return std::nullopt;
    return reply;
}

}  // namespace

platform::IoResult<platform::File> open_media(platform::Folder const& folder, platform::NativePath const& relative)
{
    // Item paths come from the scan, so one that is not plain names is a fault of ours; like
    // every other reason, it is answered as a missing item.
    return platform::open_file_beneath(folder, relative, std::make_error_code(std::errc::invalid_argument));
}

boost::asio::awaitable<Result<MediaReply>> media(AppState state, std::string catalog, std::string item,
                                                 std::optional<std::string_view> range_header, bool head)
{
    // Only in-memory work under the registry's lock; the file is opened after it.
    auto resolved = state.catalogs().resolve(catalog, item);
    if (!resolved) co_return resolved.error();

    // A Range header with bytes outside visible ASCII counts as absent.
    std::optional<std::string> range_text;
    if (range_header && platform::visible_ascii(*range_header)) range_text.emplace(*range_header);
    platform::NativePath path(resolved->item.path);
    if (auto reply = answer_at_once(*resolved->folder, path, range_text, head, resolved->item.content_type)) {
        co_return std::move(*reply);
    }
    auto task = [folder = std::move(resolved->folder), path = std::move(path), range_text = std::move(range_text), head,
                 type = resolved->item.content_type]() mutable {
        auto reply = open_and_decide(*folder, path, range_text, head, type);
        folder.reset();  // the reference lasts only as long as the open
        return reply;
    };
    co_return co_await run_folder_task(state.media_pool(), std::move(task));
}

}  // namespace orvessa
