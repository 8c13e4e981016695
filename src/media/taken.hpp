// The date a picture or video was taken, as the file itself records it, and the calendar
// rules that decide whether a recorded date is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa {

enum class TakenSource { exif, movie };

// ISO 8601 text: "YYYY-MM-DDTHH:MM:SS", then the camera's "+HH:MM" or "-HH:MM" when an EXIF
// date comes with its offset, or "Z" for a movie's time, which is UTC.
struct Taken {
    std::string text;
    TakenSource source;
    friend bool operator==(Taken const&, Taken const&) = default;
};

std::string_view source_name(TakenSource source) noexcept;

// An EXIF date and time, "YYYY:MM:DD HH:MM:SS" (the first 19 bytes of the value), as ISO text
// without a zone; nothing unless it is a real date and time in the years 0001 to 9999.
std::optional<std::string> exif_date_time(std::string_view value);

// An EXIF offset, "+HH:MM" or "-HH:MM" (the first 6 bytes of the value), as written; nothing
// when it is blank or not an offset.
std::optional<std::string> exif_offset(std::string_view value);

// Seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ"; nothing outside the years 0001 to
// 9999, which the four-digit form cannot write.
std::optional<std::string> utc_text(std::int64_t seconds);

// The same, with a time outside those years moved to the nearest one they hold.
std::string utc_text_clamped(std::int64_t seconds);

}  // namespace orvessa
