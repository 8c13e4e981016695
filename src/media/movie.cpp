/*
 * Reads an MP4's date taken by walking its box headers in a small state machine: the constructor
 * asks for the first header, then the caller alternates wanted() and feed() until wanted() is
 * empty. read_header requires the first box to be ftyp, skips top-level boxes to moov, steps
 * inside it, and skips its children to mvhd. read_movie_header turns that header's creation time
 * into UTC text. The visit limits end the walk on a file of many small boxes.
 */
#include "media/movie.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace orvessa {
namespace {

// Seconds from 1904-01-01, where an MP4's clock starts, to 1970-01-01.
constexpr std::uint64_t epoch_1904 = 2'082'844'800;

// Reads `width` bytes (at most 8) starting at `at` as an unsigned number, most significant byte
// first; the caller makes sure the bytes are there.
std::uint64_t big_endian(std::span<std::byte const> bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | std::to_integer<std::uint8_t>(bytes[at + i]);
    return value;
}

std::string_view type_of(std::span<std::byte const> header)
{
    // In every box header the four-character type follows the 32-bit size.
    return {reinterpret_cast<char const*>(header.data()) + 4, 4};
}

}  // namespace

MovieReader::MovieReader(std::uint64_t file_size) noexcept { ask_header(0, file_size); }

std::optional<ByteSpan> MovieReader::wanted() const noexcept
{
    if (step_ == Step::done) return std::nullopt;
    return ByteSpan{at_, length_};
}

void MovieReader::ask_header(std::uint64_t at, std::uint64_t end) noexcept
{
    // Eight bytes are the smallest header; a 64-bit size takes sixteen.
    if (at > end || end - at < 8) {
        step_ = Step::done;
        return;
    }
    at_ = at;
    end_ = end;
    // Sixteen bytes when the parent has room, so a 64-bit size needs no second read; near the
    // parent's end, only what is left.
    length_ = static_cast<std::size_t>(std::min<std::uint64_t>(16, end - at));
}

void MovieReader::feed(std::span<std::byte const> bytes)
{
    if (step_ == Step::done) return;
    // Bytes past the request are ignored, so a caller may pass a larger buffer.
    bytes = bytes.first(std::min(bytes.size(), length_));
    if (step_ == Step::movie_header) {
        read_movie_header(bytes);
    } else {
        read_header(bytes);
    }
}

void MovieReader::read_header(std::span<std::byte const> bytes)
{
    if (bytes.size() < 8) {
        step_ = Step::done;
        return;
    }
    std::uint64_t const room = end_ - at_;
    std::uint64_t size = big_endian(bytes, 0, 4);
    std::uint64_t header = 8;
    if (size == 1) {
        if (bytes.size() < 16) {
            step_ = Step::done;
            return;
        }
        size = big_endian(bytes, 8, 8);
        header = 16;
    } else if (size == 0) {
        size = room;  // the box runs to the end of its parent
    }
    // A size below its own header length would not move the walk forward, so the reader stops.
    if (size < header) {
        step_ = Step::done;
        return;
    }
    // A box that claims more than its parent holds was cut short: nothing follows it.
    bool const cut = size > room;
    std::uint64_t const box_end = cut ? end_ : at_ + size;
    std::uint64_t const content = at_ + header;
    std::string_view const type = type_of(bytes);

    if (step_ == Step::first_box) {
        if (type != "ftyp") {
            step_ = Step::done;
            return;
        }
        step_ = Step::top_level;
    }
    if (step_ == Step::top_level && type == "moov") {
        step_ = Step::movie_box;
        // The limit counts anew inside the movie box.
        visited_ = 0;
        ask_header(content, box_end);
        return;
    }
    if (step_ == Step::movie_box && type == "mvhd") {
        // Version and flags, then the creation time: 32 bits in version 0, 64 in version 1.
        if (box_end - content < 8) {
            step_ = Step::done;
            return;
        }
        step_ = Step::movie_header;
        at_ = content;
        // Twelve bytes hold version, flags and a 64-bit time; a version 0 header uses only the
        // first eight.
        length_ = static_cast<std::size_t>(std::min<std::uint64_t>(12, box_end - content));
        return;
    }
    unsigned const limit = step_ == Step::top_level ? top_level_limit : movie_box_limit;
    // The ftyp box falls through to here as well, so it counts as one top-level visit.
    if (cut || ++visited_ >= limit) {
        step_ = Step::done;
        return;
    }
    ask_header(box_end, end_);
}

void MovieReader::read_movie_header(std::span<std::byte const> bytes)
{
    step_ = Step::done;
    if (bytes.empty()) return;
    std::uint8_t const version = std::to_integer<std::uint8_t>(bytes[0]);
    std::size_t const width = version == 0 ? 4 : version == 1 ? 8 : 0;
    if (width == 0 || bytes.size() < 4 + width) return;
    std::uint64_t const created = big_endian(bytes, 4, width);
    // 0 is what a recorder writes when it does not know the time.
    if (created == 0 || created > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
    // A stored time equal to epoch_1904 gives 0 and so "1970-01-01T00:00:00Z"; a time outside the
    // years 0001 to 9999 gives no text and no Taken.
    auto text = utc_text(static_cast<std::int64_t>(created) - static_cast<std::int64_t>(epoch_1904));
    if (text) taken_ = Taken{std::move(*text), TakenSource::movie};
}

}  // namespace orvessa
