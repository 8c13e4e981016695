#include "media/media.hpp"

#include "catalog/catalog_registry.hpp"
#include "http/blocking.hpp"
#include "media/range.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace orvessa {
namespace {

// What the blocking part of a request found: the reply, or which step failed.
struct Opened {
    std::optional<std::error_code> open_error;  // the item could not be opened
    std::optional<std::error_code> size_error;  // its size could not be read
    MediaReply reply;
};

// Opens the item, reads its size, decides the range and reads a small body; blocking.
Opened open_and_decide(platform::Folder const& folder, platform::NativePath const& path,
                       std::optional<std::string> const& range_header, bool head, std::string_view content_type)
{
    Opened opened{std::nullopt, std::nullopt, MediaReply{200, content_type, 0, 0, 0, {}, std::nullopt}};
    auto file = open_media(folder, path);
    if (!file) {
        opened.open_error = file.error();
        return opened;
    }
    auto const size = file->size();
    if (!size) {
        opened.size_error = size.error();
        return opened;
    }
    MediaReply& reply = opened.reply;
    reply.size = *size;
    reply.length = *size;
    RangeResult const decided = range(range_header, *size);
    if (std::holds_alternative<Unsatisfiable>(decided)) {
        reply.status = 416;
        reply.length = 0;
        return opened;
    }
    if (auto const* bytes = std::get_if<ByteRange>(&decided)) {
        reply.status = 206;
        reply.start = bytes->first;
        reply.length = bytes->last - bytes->first + 1;
    }
    if (head) return opened;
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
        return opened;
    }
    reply.file = std::move(*file);
    return opened;
}

}  // namespace

platform::IoResult<platform::File> open_media(platform::Folder const& folder, platform::NativePath const& relative)
{
    auto const components = platform::split(relative);
    if (components.empty()) return make_error_code(platform::Errc::invalid_media_path);
    for (auto const& component : components) {
        if (component.kind != platform::ComponentKind::name) return make_error_code(platform::Errc::invalid_media_path);
    }
    auto current = folder.duplicate();
    if (!current) return current.error();
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        auto child = current->open_child(components[i].text);
        if (!child) return child.error();
        current = std::move(*child);
    }
    return current->open_file(components.back().text);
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
        Opened opened = open_and_decide(*folder, path, range_text, head, type);
        folder.reset();  // the reference lasts only as long as the open
        return opened;
    };
    auto outcome = co_await http::run_blocking(state.blocking(), std::move(task));
    if (!outcome) co_return ApiError::folder(http::describe_failure(outcome.error()));
    if (outcome->open_error) co_return ApiError::missing("Media is missing, inaccessible or has become a symbolic link.");
    if (outcome->size_error) co_return ApiError::folder(*outcome->size_error);
    co_return std::move(outcome->reply);
}

}  // namespace orvessa
