#include "media/media.hpp"

#include "core/blocking.hpp"
#include "core/catalog_registry.hpp"
#include "media/range.hpp"
#include "platform/confined.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace orvessa {
namespace {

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

    MediaReply reply{200, content_type, *size, 0, *size, {}, std::nullopt};
    RangeResult const decided = range(range_header, *size);
    if (std::holds_alternative<Unsatisfiable>(decided)) {
        reply.status = 416;
        reply.length = 0;
        return reply;
    }
    if (auto const* bytes = std::get_if<ByteRange>(&decided)) {
        reply.status = 206;
        reply.start = bytes->first;
        reply.length = bytes->last - bytes->first + 1;
    }
    if (head) return reply;
    if (reply.length <= inline_body_bytes) {
        std::string body(static_cast<std::size_t>(reply.length), '\0');
        std::size_t filled = 0;
        while (filled < body.size()) {
            auto const n = file->read_at(reply.start + filled,
                                         std::as_writable_bytes(std::span(body.data() + filled, body.size() - filled)));
            if (!n || *n == 0) break;  // a read error or a shrunk file: the body ends here
            filled += *n;
        }
        body.resize(filled);
        reply.bytes = std::move(body);
        return reply;
    }
    reply.file = std::move(*file);
    return reply;
}

}  // namespace

platform::IoResult<platform::File> open_media(platform::Folder const& folder, platform::NativePath const& relative)
{
    return platform::open_file_beneath(folder, relative, platform::Errc::invalid_media_path);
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
    auto task = [folder = std::move(resolved->folder), path = platform::NativePath(resolved->item.path),
                 range_text = std::move(range_text), head, type = resolved->item.content_type]() mutable {
        auto reply = open_and_decide(*folder, path, range_text, head, type);
        folder.reset();  // the reference lasts only as long as the open
        return reply;
    };
    co_return co_await run_folder_task(state.media_pool(), std::move(task));
}

}  // namespace orvessa
