/*
 * Checks and rewrites recorded dates as ISO text. EXIF fields are read at fixed positions and
 * checked against std::chrono's calendar, while seconds since 1970 are split into a civil date and
 * a time of day; both paths end in iso_text, which writes the fixed-width digits by hand.
 */
#include "media/taken.hpp"

#include <algorithm>
#include <chrono>

namespace orvessa {
namespace {

namespace chrono = std::chrono;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since 1970.
constexpr std::int64_t earliest = -62'135'596'800;
constexpr std::int64_t latest = 253'402'300'799;

// Digits at `text[at]` to `text[at + n - 1]` as a number; nothing unless all are ASCII digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n)
{
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        char const c = text[i];
        // A sign or space fails like any other non-digit, so a result is never negative; the
        // caller checks that the text is long enough.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

void append_number(std::string& out, int value, int width)
{
    // Room for four digits only, so width must be at most 4; shorter values get leading zeros,
    // e.g. 7 at width 2 gives "07".
    char buffer[4];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, static_cast<std::size_t>(width));
}

std::string iso_text(int year, unsigned month, unsigned day, int hour, int minute, int second)
{
    std::string out;
    // Nineteen characters, plus room for a "Z" or a six-character offset a caller appends.
    out.reserve(25);
    append_number(out, year, 4);
    out += '-';
    append_number(out, static_cast<int>(month), 2);
    out += '-';
    append_number(out, static_cast<int>(day), 2);
    out += 'T';
    append_number(out, hour, 2);
    out += ':';
    append_number(out, minute, 2);
    out += ':';
    append_number(out, second, 2);
    return out;
}

}  // namespace

std::string_view source_name(TakenSource source) noexcept { return source == TakenSource::exif ? "exif" : "movie"; }

std::optional<std::string> exif_date_time(std::string_view value)
{
    if (value.size() < 19) return std::nullopt;
    // The standard's colons; some programs write the date with dashes, which is no less clear.
    char const separator = value[4];
    // Both date separators must be the same: "2020-05-06 07:08:09" gives "2020-05-06T07:08:09",
    // "2020:05-06 07:08:09" gives nothing.
    if ((separator != ':' && separator != '-') || value[7] != separator) return std::nullopt;
    if (value[10] != ' ' || value[13] != ':' || value[16] != ':') return std::nullopt;
    auto const year = digits(value, 0, 4);
    auto const month = digits(value, 5, 2);
    auto const day = digits(value, 8, 2);
    auto const hour = digits(value, 11, 2);
    auto const minute = digits(value, 14, 2);
    auto const second = digits(value, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // ok() refuses a day the month lacks, such as 2021:02:29.
    chrono::year_month_day const date{chrono::year{*year}, chrono::month{static_cast<unsigned>(*month)},
                                      chrono::day{static_cast<unsigned>(*day)}};
    // A camera without a set clock writes zeros: year 0 and month 0 are no date.
    if (*year < 1 || !date.ok()) return std::nullopt;
    // A leap second of 60 is refused too.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return iso_text(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day), *hour, *minute, *second);
}

std::optional<std::string> exif_offset(std::string_view value)
{
    if (value.size() < 6) return std::nullopt;
    if ((value[0] != '+' && value[0] != '-') || value[3] != ':') return std::nullopt;
    auto const hours = digits(value, 1, 2);
    auto const minutes = digits(value, 4, 2);
    // The zones of the world lie between -12:00 and +14:00.
    if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
    // Only the first six bytes are kept; anything after them is dropped.
    return std::string(value.substr(0, 6));
}

std::optional<std::string> utc_text(std::int64_t seconds)
{
    if (seconds < earliest || seconds > latest) return std::nullopt;
    return utc_text_clamped(seconds);
}

std::string utc_text_clamped(std::int64_t seconds)
{
    // After clamping, the year always fits the four digits iso_text writes.
    seconds = std::clamp(seconds, earliest, latest);
    chrono::sys_seconds const time{chrono::seconds{seconds}};
    // floor rather than truncation, so a time before 1970 lands on the right day: -1 gives
    // "1969-12-31T23:59:59Z".
    auto const day = chrono::floor<chrono::days>(time);
    chrono::year_month_day const date{day};
    chrono::hh_mm_ss const clock{time - day};
    return iso_text(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                    static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count())) +
           'Z';
}

}  // namespace orvessa
