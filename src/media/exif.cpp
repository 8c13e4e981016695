#include "media/exif.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace orvessa {
namespace {

// The head of the file as given. An access is checked against it before any byte is read:
// one past its end but within what the probe may still be given is noted as wanted, and the
// answer is then not given until those bytes are there.
class Head {
public:
    Head(std::span<std::byte const> bytes, bool whole) : bytes_(bytes), final_(whole || bytes.size() >= jpeg_head_limit)
    {
    }

    // Whether the bytes up to `end` (from the start of the file) were given.
    bool has(std::uint64_t end)
    {
        if (end <= bytes_.size()) return true;
        if (!final_ && end <= jpeg_head_limit) needed_ = std::max(needed_, static_cast<std::size_t>(end));
        return false;
    }

    std::uint8_t at(std::uint64_t offset) const { return std::to_integer<std::uint8_t>(bytes_[offset]); }
    std::string_view text(std::uint64_t offset, std::size_t length) const
    {
        return {reinterpret_cast<char const*>(bytes_.data()) + offset, length};
    }

    std::size_t given() const { return bytes_.size(); }
    std::size_t needed() const { return needed_; }

private:
    std::span<std::byte const> bytes_;
    bool final_;
    std::size_t needed_ = 0;
};

// The TIFF structure inside the EXIF segment, from `start` to `end` in the file. Its offsets
// count from `start`; a value that would lie past `end` is no value.
class Tiff {
public:
    Tiff(Head& head, std::uint64_t start, std::uint64_t end) : head_(head), start_(start), end_(end) {}

    bool read_order()
    {
        if (!readable(0, 4)) return false;
        std::string_view const order = head_.text(start_, 2);
        if (order == "II") {
            little_ = true;
        } else if (order != "MM") {
            return false;
        }
        auto const magic = u16(2);
        return magic && *magic == 42;
    }

    // Whether `length` bytes at `offset` lie inside the block and were given.
    bool readable(std::uint64_t offset, std::uint64_t length)
    {
        if (offset > end_ - start_ || length > end_ - start_ - offset) return false;
        return head_.has(start_ + offset + length);
    }

    std::optional<std::uint32_t> u16(std::uint64_t offset) { return number(offset, 2); }
    std::optional<std::uint32_t> u32(std::uint64_t offset) { return number(offset, 4); }

    std::string_view text(std::uint64_t offset, std::size_t length) const
    {
        return head_.text(start_ + offset, length);
    }

private:
    std::optional<std::uint32_t> number(std::uint64_t offset, unsigned width)
    {
        if (!readable(offset, width)) return std::nullopt;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            unsigned const index = little_ ? width - 1 - i : i;
            value = (value << 8) | head_.at(start_ + offset + index);
        }
        return value;
    }

    Head& head_;
    std::uint64_t start_;
    std::uint64_t end_;
    bool little_ = false;
};

constexpr std::uint16_t ascii_type = 2;
constexpr std::uint16_t long_type = 4;
constexpr std::uint16_t ifd_type = 13;

// The tags read, and the slots their values go to.
enum Slot { date_time, offset_time, original, offset_original, digitized, offset_digitized, exif_pointer, slots };

struct Wanted {
    std::uint16_t tag;
    Slot slot;
};

constexpr std::array<Wanted, 2> ifd0_tags{{{0x0132, date_time}, {0x8769, exif_pointer}}};
constexpr std::array<Wanted, 5> exif_tags{{
    {0x9003, original},
    {0x9004, digitized},
    {0x9010, offset_time},
    {0x9011, offset_original},
    {0x9012, offset_digitized},
}};

struct Found {
    std::array<std::optional<std::string_view>, slots> text;
    std::optional<std::uint32_t> exif_ifd;
};

// An ASCII value's first bytes (at most `most`), wherever the entry at `entry` keeps them.
std::optional<std::string_view> ascii_value(Tiff& tiff, std::uint64_t entry, std::uint32_t count, std::size_t most)
{
    std::size_t const length = std::min<std::size_t>(count, most);
    std::uint64_t offset = entry + 8;
    // Four bytes or fewer sit in the entry itself; more lie at the offset it holds.
    if (count > 4) {
        auto const pointer = tiff.u32(entry + 8);
        if (!pointer) return std::nullopt;
        offset = *pointer;
    }
    if (!tiff.readable(offset, length)) return std::nullopt;
    return tiff.text(offset, length);
}

// Reads the entries of the IFD at `offset` that `tags` name, the first of each.
template <std::size_t N>
void read_ifd(Tiff& tiff, std::uint64_t offset, std::array<Wanted, N> const& tags, Found& found)
{
    auto const count = tiff.u16(offset);
    if (!count) return;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::uint64_t const entry = offset + 2 + std::uint64_t{12} * i;
        // An entry outside the block ends the IFD: those after it lie further out still.
        if (!tiff.readable(entry, 12)) return;
        std::uint32_t const tag = *tiff.u16(entry);
        auto const wanted = std::find_if(tags.begin(), tags.end(), [&](Wanted const& w) { return w.tag == tag; });
        if (wanted == tags.end()) continue;
        std::uint32_t const type = *tiff.u16(entry + 2);
        std::uint32_t const values = *tiff.u32(entry + 4);
        if (wanted->slot == exif_pointer) {
            if ((type == long_type || type == ifd_type) && values == 1 && !found.exif_ifd) {
                found.exif_ifd = tiff.u32(entry + 8);
            }
        } else if (type == ascii_type && !found.text[wanted->slot]) {
            // Only what a date ("YYYY:MM:DD HH:MM:SS") or an offset ("+HH:MM") needs.
            bool const zone =
                wanted->slot == offset_time || wanted->slot == offset_original || wanted->slot == offset_digitized;
            found.text[wanted->slot] = ascii_value(tiff, entry, values, zone ? 6 : 19);
        }
    }
}

// The first of the three dates that is a date, with its own offset when that is one.
std::optional<Taken> choose(Found const& found)
{
    constexpr std::array<std::pair<Slot, Slot>, 3> order{{
        {original, offset_original},
        {digitized, offset_digitized},
        {date_time, offset_time},
    }};
    for (auto const& [date_slot, offset_slot] : order) {
        auto const& value = found.text[date_slot];
        if (!value) continue;
        auto text = exif_date_time(*value);
        if (!text) continue;
        if (auto const& zone = found.text[offset_slot]) {
            if (auto const offset = exif_offset(*zone)) *text += *offset;
        }
        return Taken{std::move(*text), TakenSource::exif};
    }
    return std::nullopt;
}

std::optional<Taken> read_exif(Head& head, std::uint64_t start, std::uint64_t end)
{
    Tiff tiff(head, start, end);
    if (!tiff.read_order()) return std::nullopt;
    auto const ifd0 = tiff.u32(4);
    if (!ifd0) return std::nullopt;
    Found found;
    read_ifd(tiff, *ifd0, ifd0_tags, found);
    if (found.exif_ifd) read_ifd(tiff, *found.exif_ifd, exif_tags, found);
    return choose(found);
}

constexpr std::uint8_t start_of_image = 0xd8;
constexpr std::uint8_t end_of_image = 0xd9;
constexpr std::uint8_t start_of_scan = 0xda;
constexpr std::uint8_t app1 = 0xe1;

// Markers that stand alone, without a length: TEM and the restart markers.
bool stands_alone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7); }

// The segments from SOI on, until the EXIF one, the image data or the end of what is given.
std::optional<Taken> walk_segments(Head& head)
{
    if (!head.has(2) || head.at(0) != 0xff || head.at(1) != start_of_image) return std::nullopt;
    std::uint64_t at = 2;
    for (;;) {
        if (!head.has(at + 2) || head.at(at) != 0xff) return std::nullopt;
        std::uint8_t const marker = head.at(at + 1);
        if (marker == 0xff) {  // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        if (marker == start_of_scan || marker == end_of_image || marker == 0x00) return std::nullopt;
        if (stands_alone(marker)) continue;
        if (!head.has(at + 2)) return std::nullopt;
        std::uint64_t const length = (std::uint64_t{head.at(at)} << 8) | head.at(at + 1);
        if (length < 2) return std::nullopt;
        std::uint64_t const end = at + length;
        if (marker == app1 && length >= 2 + 6) {
            if (!head.has(at + 8)) return std::nullopt;
            if (head.text(at + 2, 6) == std::string_view("Exif\0\0", 6)) return read_exif(head, at + 8, end);
        }
        at = end;
    }
}

}  // namespace

JpegProbe probe_jpeg(std::span<std::byte const> head, bool whole)
{
    Head bytes(head, whole);
    auto taken = walk_segments(bytes);
    if (bytes.needed() == 0) return {std::move(taken), 0};
    // Twice as much each time at least, so a deep block costs few reads.
    std::size_t const wanted =
        std::min(jpeg_head_limit, std::max({bytes.needed(), 2 * bytes.given(), std::size_t{4096}}));
    return {std::nullopt, wanted};
}

}  // namespace orvessa
