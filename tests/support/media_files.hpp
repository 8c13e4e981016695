// The bytes of small pictures and videos that record when they were taken: JPEGs with an EXIF
// block laid out as cameras write it, and MP4s with a movie header before or after their
// media data. Tests write them into real files; the benchmark and the fuzz seeds use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::testing {

enum class ByteOrder { little, big };

// What an EXIF block holds. Dates are written as given, with their terminating NUL.
struct ExifFields {
    ByteOrder order = ByteOrder::little;
    std::optional<std::string> date_time;         // IFD0's DateTime
    std::optional<std::string> offset_time;       // OffsetTime, for DateTime
    std::optional<std::string> original;          // DateTimeOriginal
    std::optional<std::string> offset_original;   // OffsetTimeOriginal
    std::optional<std::string> digitized;         // DateTimeDigitized (CreateDate)
    std::optional<std::string> offset_digitized;  // OffsetTimeDigitized
    // Where DateTimeOriginal's value is said to be, in place of where it is (a broken offset).
    std::optional<std::uint32_t> original_at;
    // Where the Exif IFD is said to be, in place of where it is.
    std::optional<std::uint32_t> exif_ifd_at;
    // Bytes of a maker note in the Exif IFD, before the dates' values: pushes them further in.
    std::size_t maker_note_bytes = 0;
};

// The TIFF structure of an EXIF block: header, IFD0 (a camera make, DateTime, the Exif IFD's
// offset) and the Exif IFD (an exposure time and the dates asked for).
std::string tiff_block(ExifFields const& fields);

struct JpegParts {
    std::optional<std::string> exif;  // the TIFF structure of the APP1 "Exif" segment, if any
    std::size_t icc_bytes = 0;        // APP2 segments of this many bytes in all, before the EXIF
    std::string after_exif;           // raw bytes straight after the EXIF segment
    std::size_t image_bytes = 256;    // entropy-coded bytes after SOS
};

// SOI, APP0 JFIF, the APP2 segments, APP1 Exif, what follows it, DQT, SOF0, DHT, SOS, the
// image bytes and EOI.
std::string jpeg_file(JpegParts const& parts);

// `jpeg` with an APP1 "Exif" segment of `tiff` put in after SOI and any APP0.
std::string with_exif(std::string_view jpeg, std::string_view tiff);

// An MP4 box with a 32-bit size.
std::string mp4_box(std::string_view type, std::string_view payload);
// The header of a box with a 64-bit size (the "largesize" form), `size` counting the header.
std::string mp4_large_header(std::string_view type, std::uint64_t size);
// A movie header box, version 0 (32-bit times) or 1 (64-bit), created at `created` seconds
// since 1904-01-01 UTC.
std::string movie_header(std::uint64_t created, int version);

struct Mp4Parts {
    std::uint64_t created = 0;  // seconds since 1904-01-01 UTC
    int version = 0;
    bool movie_first = true;        // moov before mdat (as for streaming), or after it
    std::size_t media_bytes = 512;  // the mdat's content
};

// ftyp, then moov (mvhd and a track box) and mdat in the order asked.
std::string mp4_file(Mp4Parts const& parts);

// Seconds from 1904-01-01 to 1970-01-01: an MP4's clock and the Unix one.
inline constexpr std::uint64_t mp4_epoch_offset = 2'082'844'800;

}  // namespace orvessa::testing
