/*
 * Builds the bytes of JPEG and MP4 files in memory. put16 and put32 write integers in the TIFF
 * block's chosen byte order, while put_big always writes big-endian, as JPEG segment lengths and
 * MP4 box fields need. tiff_block lays out a TIFF header, IFD0 and the Exif IFD back to back with
 * put_ifd, patching IFD0's pointer entry with where the Exif IFD lands or a stated offset.
 * jpeg_file and with_exif wrap such a block in an APP1 segment, and mp4_file assembles ftyp, moov
 * and mdat boxes. Offsets in the TIFF block count from its first byte.
 */
#include "support/media_files.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace orvessa::testing {
namespace {

void put16(std::string& out, std::uint32_t value, ByteOrder order)
{
    // High byte first in `a`; the order picks which is appended first.
    char const a = static_cast<char>(value >> 8), b = static_cast<char>(value);
    order == ByteOrder::big ? (out += a, out += b) : (out += b, out += a);
}

void put32(std::string& out, std::uint32_t value, ByteOrder order)
{
    // A 32-bit value is two 16-bit halves, the high half first only for big-endian.
    if (order == ByteOrder::big) {
        put16(out, value >> 16, order);
        put16(out, value & 0xffff, order);
    } else {
        put16(out, value & 0xffff, order);
        put16(out, value >> 16, order);
    }
}

void put_big(std::string& out, std::uint64_t value, int bytes)
{
    // Most significant byte first: value 0x0102 with 2 bytes gives 01 02.
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

constexpr std::uint16_t ascii = 2;
constexpr std::uint16_t long_type = 4;
constexpr std::uint16_t rational = 5;
constexpr std::uint16_t undefined = 7;

struct IfdEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    // Four bytes or fewer sit in the entry itself, zero-padded to 4.
    std::string value;  // in the block's byte order; more than 4 bytes go to the value area
    std::optional<std::uint32_t> value_at = std::nullopt;  // a stated offset in place of the real one
};

IfdEntry text_entry(std::uint16_t tag, std::string const& text)
{
    std::string value = text + '\0';
    return {tag, ascii, static_cast<std::uint32_t>(value.size()), std::move(value)};
}

std::size_t ifd_size(std::vector<IfdEntry> const& entries)
{
    // Count (2), 12 bytes per entry and the next-IFD offset (4), plus each value over 4 bytes
    // rounded up to even: two entries, one with a 15-byte text, give 2 + 24 + 4 + 16 = 46.
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (auto const& e : entries) {
        if (e.value.size() > 4) size += (e.value.size() + 1) & ~std::size_t{1};
    }
    return size;
}

// An IFD at the end of `block`, its values right after its entries in the order given; the
// entries themselves sorted by tag, as TIFF wants them.
void put_ifd(std::string& block, std::vector<IfdEntry> const& entries, ByteOrder order)
{
    // block already holds everything from the TIFF header on, so this offset counts from the
    // block's start, which is what TIFF offsets need.
    std::size_t const values_at = block.size() + 2 + 12 * entries.size() + 4;
    std::string values;
    std::vector<std::uint32_t> offsets(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value.size() <= 4) continue;
        // Offsets follow the given order, not the tag order, which lets a caller put one value
        // ahead of others.
        offsets[i] = static_cast<std::uint32_t>(values_at + values.size());
        values += entries[i].value;
        // Each value starts on an even offset, matching the rounding in ifd_size.
        if (values.size() % 2) values += '\0';
    }
    std::vector<std::size_t> table(entries.size());
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = i;
    // Only indices are sorted, so the offsets computed above stay tied to their entries.
    std::sort(table.begin(), table.end(), [&](auto a, auto b) { return entries[a].tag < entries[b].tag; });
    put16(block, static_cast<std::uint32_t>(entries.size()), order);
    for (std::size_t const i : table) {
        IfdEntry const& e = entries[i];
        put16(block, e.tag, order);
        put16(block, e.type, order);
        put32(block, e.count, order);
        if (e.value.size() <= 4) {
            block += e.value;
            block.append(4 - e.value.size(), '\0');
        } else {
            // A stated value_at replaces the real offset; the value is still written where it
            // really lies.
            put32(block, e.value_at.value_or(offsets[i]), order);
        }
    }
    put32(block, 0, order);  // no next IFD
    block += values;
}

std::string segment(unsigned char marker, std::string_view payload)
{
    // The 2-byte length counts itself, so the payload can be at most 0xfffd bytes.
    if (payload.size() + 2 > 0xffff) throw std::length_error("JPEG segment too long");
    std::string out{'\xff', static_cast<char>(marker)};
    put_big(out, payload.size() + 2, 2);
    out += payload;
    return out;
}

}  // namespace

std::string tiff_block(ExifFields const& f)
{
    ByteOrder const order = f.order;
    std::vector<IfdEntry> ifd0;
    ifd0.push_back(text_entry(0x010f, "Orvessa Camera"));
    if (f.date_time) ifd0.push_back(text_entry(0x0132, *f.date_time));
    // A placeholder of 4 bytes keeps the entry inline, so ifd_size below already counts it
    // correctly.
    ifd0.push_back({0x8769, long_type, 1, std::string(4, '\0')});

    std::vector<IfdEntry> exif;
    std::string exposure;
    put32(exposure, 1, order);
    put32(exposure, 250, order);
    exif.push_back({0x829a, rational, 1, exposure});
    // The maker note's value comes first, so the dates' values lie behind it.
    if (f.maker_note_bytes > 0) {
        exif.push_back(
            {0x927c, undefined, static_cast<std::uint32_t>(f.maker_note_bytes), std::string(f.maker_note_bytes, 'M')});
    }
    if (f.original) {
        exif.push_back(text_entry(0x9003, *f.original));
        exif.back().value_at = f.original_at;
    }
    if (f.digitized) exif.push_back(text_entry(0x9004, *f.digitized));
    if (f.offset_time) exif.push_back(text_entry(0x9010, *f.offset_time));
    if (f.offset_original) exif.push_back(text_entry(0x9011, *f.offset_original));
    if (f.offset_digitized) exif.push_back(text_entry(0x9012, *f.offset_digitized));

    std::string block = order == ByteOrder::little ? std::string("II") : std::string("MM");
    put16(block, 42, order);
    // IFD0 starts right after the 8-byte header.
    put32(block, 8, order);
    // The Exif IFD follows IFD0 and its values: with the two-entry IFD0 above it starts at 8 + 46
    // = 54.
    std::uint32_t const exif_at = static_cast<std::uint32_t>(8 + ifd_size(ifd0));
    for (auto& e : ifd0) {
        if (e.tag == 0x8769) {
            e.value.clear();
            put32(e.value, f.exif_ifd_at.value_or(exif_at), order);
        }
    }
    put_ifd(block, ifd0, order);
    put_ifd(block, exif, order);
    return block;
}

std::string jpeg_file(JpegParts const& parts)
{
    std::string out{'\xff', '\xd8'};
    out += segment(0xe0, std::string_view("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    for (std::size_t left = parts.icc_bytes; left > 0;) {
        std::string payload("ICC_PROFILE\0\x01\x01", 14);
        // Each APP2 payload is at least its 14-byte header and otherwise up to 60000 bytes of all
        // it counts: 130000 bytes give payloads of 60000, 60000 and 10000.
        payload.resize(std::max(payload.size(), std::min<std::size_t>(left, 60'000)), 'I');
        out += segment(0xe2, payload);
        // The header bytes count toward the total, and a rest under 14 still makes one 14-byte
        // segment before the loop ends.
        left -= std::min(left, payload.size());
    }
    if (parts.exif) out += segment(0xe1, std::string("Exif\0\0", 6) + *parts.exif);
    out += parts.after_exif;
    out += segment(0xdb, std::string(1, '\0') + std::string(64, '\x01'));
    out += segment(0xc0, std::string_view("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
    out += segment(0xc4, std::string(1, '\0') + std::string(16, '\0') + std::string(1, '\0'));
    out += segment(0xda, std::string_view("\x01\x01\0\0\x3f\0", 6));
    // i % 0xfe stays within 0 to 0xfd, so no 0xff byte appears in the entropy-coded data before
    // EOI.
    for (std::size_t i = 0; i < parts.image_bytes; ++i) out += static_cast<char>(i % 0xfe);
    out += "\xff\xd9";
    return out;
}

std::string with_exif(std::string_view jpeg, std::string_view tiff)
{
    std::size_t at = 2;
    // After an APP0, as cameras lay it out.
    if (jpeg.size() > 6 && jpeg[2] == '\xff' && jpeg[3] == '\xe0') {
        // The APP0 length counts its own 2 bytes, so SOI (2) and the marker (2) are added: a
        // length of 16 puts the EXIF at 20.
        at = 4 + (std::size_t{static_cast<unsigned char>(jpeg[4])} << 8) + static_cast<unsigned char>(jpeg[5]);
    }
    std::string out(jpeg.substr(0, at));
    out += segment(0xe1, std::string("Exif\0\0", 6) + std::string(tiff));
    out += jpeg.substr(at);
    return out;
}

std::string mp4_box(std::string_view type, std::string_view payload)
{
    std::string out;
    // The 32-bit size counts the 8-byte header: an empty payload gives size 8.
    put_big(out, 8 + payload.size(), 4);
    out += type;
    out += payload;
    return out;
}

std::string mp4_large_header(std::string_view type, std::uint64_t size)
{
    std::string out;
    // A size field of 1 says the real size follows as 64 bits after the type.
    put_big(out, 1, 4);
    out += type;
    put_big(out, size, 8);
    return out;
}

std::string movie_header(std::uint64_t created, int version)
{
    std::string body;
    // The version goes in the top byte, the flags below it stay 0.
    put_big(body, static_cast<std::uint64_t>(version) << 24, 4);  // version and flags
    // Version 1 widens creation, modification and duration to 64 bits.
    int const width = version == 1 ? 8 : 4;
    put_big(body, created, width);      // creation
    put_big(body, created + 5, width);  // modification
    put_big(body, 1000, 4);             // timescale
    put_big(body, 4000, width);         // duration
    put_big(body, 0x00010000, 4);       // rate 1.0
    put_big(body, 0x0100, 2);           // volume 1.0
    body.append(10, '\0');              // reserved
    for (std::uint32_t const m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_big(body, m, 4);
    body.append(24, '\0');  // pre-defined
    put_big(body, 2, 4);    // next track
    return mp4_box("mvhd", body);
}

std::string mp4_file(Mp4Parts const& parts)
{
    std::string const ftyp = mp4_box("ftyp", std::string("isom\0\0\x02\0isomiso2avc1mp41", 24));
    std::string const moov = mp4_box(
        "moov", movie_header(parts.created, parts.version) + mp4_box("trak", mp4_box("tkhd", std::string(84, '\0'))));
    std::string media(parts.media_bytes, '\0');
    for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7);
    std::string const mdat = mp4_box("mdat", media);
    // ftyp always comes first; only moov and mdat trade places.
    return parts.movie_first ? ftyp + moov + mdat : ftyp + mdat + moov;
}

}  // namespace orvessa::testing
