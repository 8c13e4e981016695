#include "media/media.hpp"

#include "catalog/catalog_registry.hpp"
#include "http/blocking.hpp"
#include "media/range.hpp"
#include "platform/paths.hpp"

#include <algorithm>

namespace orvessa {
namespace {

bool visible_ascii(std::string_view text) noexcept
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte <= 0x7e) || byte == '\t';
    });
}

// An open file and its size, or the reason it could not be had.
struct Opened {
    platform::IoResult<platform::File> file;
    platform::IoResult<std::uint64_t> size;
};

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
                                                 std::optional<std::string_view> range_header)
{
    // Only in-memory work under the registry's lock; the file is opened after it.
    auto resolved = state.catalogs().resolve(catalog, item);
    if (!resolved) co_return resolved.error();

    auto task = [folder = std::move(resolved->folder), path = platform::NativePath(resolved->item.path)]() mutable {
        Opened opened{open_media(*folder, path), std::error_code{}};
        folder.reset();  // the reference lasts only as long as the open
        if (opened.file) opened.size = opened.file->size();
        return opened;
    };
    auto outcome = co_await http::run_blocking(state.blocking(), std::move(task));
    if (!outcome) co_return ApiError::folder(http::describe_failure(outcome.error()));
    if (!outcome->file) co_return ApiError::missing("Media is missing, inaccessible or has become a symbolic link.");
    if (!outcome->size) co_return ApiError::folder(outcome->size.error());

    std::uint64_t const size = *outcome->size;
    if (range_header && !visible_ascii(*range_header)) range_header.reset();
    RangeResult const decided = range(range_header, size);
    MediaReply reply{200, resolved->item.content_type, size, 0, size, std::move(*outcome->file)};
    if (auto const* bytes = std::get_if<ByteRange>(&decided)) {
        reply.status = 206;
        reply.start = bytes->first;
        reply.length = bytes->last - bytes->first + 1;
    } else if (std::holds_alternative<Unsatisfiable>(decided)) {
        reply.status = 416;
        reply.length = 0;
        reply.file = platform::File{};
    }
    co_return reply;
}

}  // namespace orvessa
