#include "media/details.hpp"

#include "core/blocking.hpp"
#include "core/catalog_registry.hpp"
#include "core/json_text.hpp"
#include "core/percent.hpp"
#include "media/exif.hpp"
#include "media/media.hpp"
#include "media/movie.hpp"
#include "platform/file_status.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orvessa {
namespace {

// The first read of a JPEG: one page, where a camera's dates nearly always lie.
constexpr std::size_t first_jpeg_read = 4096;

// Whether the client is still there is asked after this many files, not for every one.
constexpr std::size_t presence_interval = 64;

// No more parts than there are cores, and none with fewer items than this.
constexpr std::size_t items_per_part = 64;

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

// The item's file, opened as the media endpoint opens it. An item in a subfolder is opened by
// the kernel in one call from its lookup cache when it can: that costs less than walking down
// name by name. An item directly in the folder needs no walk, and opening it by its name
// costs less than the kernel's call.
platform::IoResult<platform::File> open_item(platform::Folder const& folder, platform::NativeName const& path)
{
    if (path.find(platform::NativePath::preferred_separator) != platform::NativeName::npos) {
        if (auto opened = folder.open_file_at_once(path)) return std::move(opened->file);
    }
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

// A slice being read: the parts share it, and it outlives them all.
struct SliceJob {
    SliceJob(ResolvedSlice items, ClientGone client_gone)
        : slice(std::move(items)), read(slice.items.size()), gone(std::move(client_gone))
    {
    }

    // Reads the next unread item until none is left or the client has gone.
    void read_some()
    {
        for (std::size_t done = 0;; ++done) {
            if (abandoned.load(std::memory_order_relaxed)) return;
            if (done % presence_interval == 0 && client_gone(gone)) {
                abandoned.store(true, std::memory_order_relaxed);
                return;
            }
            std::size_t const i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= slice.items.size()) return;
            auto dates = read_item_dates(*slice.folder, slice.items[i].path, slice.items[i].content_type);
            if (dates) read[i] = std::move(*dates);
        }
    }

    ResolvedSlice slice;
    std::vector<std::optional<ItemDates>> read;  // each written by the one part that took it
    ClientGone gone;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandoned{false};
};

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

    // The files are read by a few parts at once, each taking the next unread item, so that a
    // slow file holds back only the part reading it.
    auto job = std::make_shared<SliceJob>(std::move(*slice), std::move(gone));
    std::size_t const items = job->slice.items.size();
    std::size_t const parts = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                    (items + items_per_part - 1) / items_per_part);
    // A named task: g++ 12 mishandles a lambda temporary inside a co_await expression.
    auto task = [job](std::size_t) { job->read_some(); };
    auto const outcome = co_await run_parts(state.dates_pool(), parts, std::move(task));
    if (!outcome) co_return ApiError::folder(describe_failure(outcome.error()));
    if (job->abandoned.load()) co_return abandoned_error();
    co_return dates_json(job->read);
}

}  // namespace orvessa
