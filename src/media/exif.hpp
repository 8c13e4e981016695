// The date taken from a JPEG's EXIF block, read from the first bytes of the file only.
//
// Our own reader rather than libexif or Exiv2: the server reads every file a user points it
// at, and needs five fields of two IFDs and one box of an MP4. Those libraries parse far more
// (maker notes, thumbnails, dozens of formats), have a long record of memory-safety faults in
// exactly that parsing, and would be a large dependency for a small executable. This reader
// follows no offset it has not checked against the bytes it was given, visits at most two IFDs
// and reads at most 64 KiB; it is fuzzed (fuzz/dates_fuzz.cpp).
#pragma once

#include "media/taken.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace orvessa {

// The most of a JPEG that is read for its date: the EXIF block must begin and hold its
// dates within it.
inline constexpr std::size_t jpeg_head_limit = 64 * 1024;

struct JpegProbe {
    std::optional<Taken> taken;
    // Nonzero when the answer needs more of the file: how many bytes from its start to give
    // next. Always more than was given and at most jpeg_head_limit.
    std::size_t wanted = 0;
};

// The date of the JPEG whose first bytes are `head`. `whole` says that the file has no more
// (it ends there); a head of jpeg_head_limit bytes or more is taken as all there will be. The
// answer given once the probe wants nothing more is the one it gives for the first
// jpeg_head_limit bytes of the file at once: DateTimeOriginal with OffsetTimeOriginal, else
// DateTimeDigitized with OffsetTimeDigitized, else IFD0's DateTime with OffsetTime.
JpegProbe probe_jpeg(std::span<std::byte const> head, bool whole);

}  // namespace orvessa
