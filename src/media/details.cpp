#include "media/details.hpp"

#include "core/blocking.hpp"
#include "core/catalog_registry.hpp"
#include "core/json_text.hpp"
#include "core/percent.hpp"
#include "media/exif.hpp"
#include "media/media.hpp"
#include "media/movie.hpp"
#include "platform/file_status.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace orvessa {
namespace {

// The first read of a JPEG: one page, where a camera's dates nearly always lie.
constexpr std::size_t first_jpeg_read = 4096;

// Whether the client is still there is asked after this many files, not for every one.
constexpr std::size_t presence_interval = 64;

// Fills `out` from `offset` on; fewer bytes only at the end of the file or on a read error.
std::size_t read_fully(platform::File const& file, std::uint64_t offset, std::span<std::byte> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto const n = file.read_at(offset + filled, out.subspan(filled));
        if (!n || *n == 0) break;
        filled += *n;
    }
    return filled;
}

std::optional<Taken> read_jpeg(platform::File const& file, std::uint64_t size)
{
    std::array<std::byte, jpeg_head_limit> head;
    std::size_t have = 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, first_jpeg_read));
    for (;;) {
        std::size_t const got = read_fully(file, have, std::span(head).subspan(have, want - have));
        have += got;
        // A short read is the end of the file (or a failure): nothing more will come.
        bool const whole = have < want || have >= size;
        JpegProbe const probe = probe_jpeg(std::span(head).first(have), whole);
        if (probe.wanted == 0) return probe.taken;
        want = probe.wanted;
    }
}

std::optional<Taken> read_movie(platform::File const& file, std::uint64_t size)
{
    MovieReader reader(size);
    std::array<std::byte, MovieReader::longest_read> buffer;
    while (auto const wanted = reader.wanted()) {
        std::size_t const got = read_fully(file, wanted->offset, std::span(buffer).first(wanted->length));
        reader.feed(std::span(buffer).first(got));
    }
    return reader.taken();
}

// The item's file, opened as the media endpoint opens it.
platform::IoResult<platform::File> open_item(platform::Folder const& folder, platform::NativeName const& path)
{
    return open_media(folder, platform::NativePath(path));
}

// {"taken":…,"source":…}, the file's own date or, failing that, its modification time.
void append_taken(std::string& out, ItemDates const& dates)
{
    out += "\"taken\":";
    if (dates.taken) {
        append_json_string(out, dates.taken->text);
        out += ",\"source\":";
        append_json_string(out, source_name(dates.taken->source));
    } else {
        append_json_string(out, utc_text_clamped(dates.modified));
        out += ",\"source\":\"file\"";
    }
}

std::string details_json(ItemDates const& dates)
{
    std::string out = "{";
    append_taken(out, dates);
    out += ",\"modified\":";
    append_json_string(out, utc_text_clamped(dates.modified));
    out += ",\"size\":" + std::to_string(dates.size) + "}";
    return out;
}

std::string dates_json(std::vector<std::optional<ItemDates>> const& read)
{
    std::string out;
    out.reserve(16 + read.size() * 48);
    out += "{\"dates\":[";
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (i > 0) out += ',';
        out += '{';
        if (read[i]) {
            append_taken(out, *read[i]);
        } else {
            out += "\"taken\":null,\"source\":null";
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// A decimal integer of 64 bits: digits only, no sign, no blank.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

ApiError media_missing() { return ApiError::missing("Media is missing, inaccessible or has become a symbolic link."); }

}  // namespace

std::optional<Taken> read_taken(platform::File const& file, std::uint64_t size, std::string_view content_type)
{
    if (content_type == "image/jpeg") return read_jpeg(file, size);
    if (content_type == "video/mp4") return read_movie(file, size);
    return std::nullopt;
}

platform::IoResult<ItemDates> read_item_dates(platform::Folder const& folder, platform::NativeName const& path,
                                              std::string_view content_type)
{
    auto file = open_item(folder, path);
    if (!file) return file.error();
    auto const status = platform::file_status(*file);
    if (!status) return status.error();
    return ItemDates{read_taken(*file, status->size, content_type), status->size, status->modified};
}

Result<DatesQuery> decode_dates_query(std::string_view raw_query)
{
    std::optional<std::string> start;
    std::optional<std::string> count;
    while (!raw_query.empty()) {
        std::size_t const amp = raw_query.find('&');
        std::string_view const pair = raw_query.substr(0, amp);
        raw_query.remove_prefix(amp == std::string_view::npos ? raw_query.size() : amp + 1);
        if (pair.empty()) continue;
        std::size_t const eq = pair.find('=');
        std::string const key = percent_decode(pair.substr(0, eq), Plus::space);
        std::optional<std::string>* const field = key == "start" ? &start : key == "count" ? &count : nullptr;
        if (field == nullptr) continue;
        if (field->has_value()) return ApiError::bad("Give start and count once each.");
        *field = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), Plus::space);
    }
    auto const first = start ? decimal(*start) : std::nullopt;
    if (!first) return ApiError::bad("Give start as a whole number of 0 or more: the position of the first item.");
    auto const wanted = count ? decimal(*count) : std::nullopt;
    if (!wanted || *wanted < 1 || *wanted > dates_per_request) {
        return ApiError::bad("Give count as a whole number from 1 to 2000: how many items to read.");
    }
    return DatesQuery{*first, *wanted};
}

boost::asio::awaitable<Result<std::string>> item_details(AppState state, std::string catalog, std::string item)
{
    // Only in-memory work under the registry's lock; the file is read after it.
    auto resolved = state.catalogs().resolve(catalog, item);
    if (!resolved) co_return resolved.error();
    // On the media lane: the details go with the picture on show, which must not wait behind
    // a catalog's dates.
    auto task = [folder = std::move(resolved->folder), path = std::move(resolved->item.path),
                 type = resolved->item.content_type]() mutable -> Result<std::string> {
        auto file = open_item(*folder, path);
        folder.reset();  // the reference lasts only as long as the open
        if (!file) return media_missing();
        auto const status = platform::file_status(*file);
        if (!status) return ApiError::folder(status.error());
        return details_json({read_taken(*file, status->size, type), status->size, status->modified});
    };
    co_return co_await run_folder_task(state.media_pool(), std::move(task));
}

boost::asio::awaitable<Result<std::string>> dates(AppState state, std::string catalog, std::string_view raw_query,
                                                  ClientGone gone)
{
    auto const query = decode_dates_query(raw_query);
    if (!query) co_return query.error();
    auto slice = state.catalogs().slice(catalog, query->start, static_cast<std::size_t>(query->count));
    if (!slice) co_return slice.error();
    if (slice->items.empty()) co_return std::string("{\"dates\":[]}");

    auto task = [slice = std::move(*slice), gone = std::move(gone)]() -> Result<std::string> {
        std::vector<std::optional<ItemDates>> read(slice.items.size());
        for (std::size_t i = 0; i < slice.items.size(); ++i) {
            if (i % presence_interval == 0 && client_gone(gone)) return abandoned();
            auto dates = read_item_dates(*slice.folder, slice.items[i].path, slice.items[i].content_type);
            if (dates) read[i] = std::move(*dates);
        }
        return dates_json(read);
    };
    co_return co_await run_folder_task(state.dates_pool(), std::move(task));
}

}  // namespace orvessa
