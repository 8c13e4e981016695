// The date readers over any bytes, read as the server reads a file: each is handed exactly the
// bytes it asked for, in a buffer of exactly that size, so that AddressSanitizer sees any read
// past them. Invariants: every request lies inside the file and within the reader's bounds; a
// date is a real date in its ISO form or nothing; a JPEG's answer does not depend on how much
// was read at first; the same bytes give the same answer.
#include "media/exif.hpp"
#include "media/movie.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace {

using orvessa::JpegProbe;
using orvessa::MovieReader;
using orvessa::Taken;
using orvessa::TakenSource;

void check(bool holds)
{
    if (!holds) std::abort();
}

// A copy of data[offset, offset + length) in an allocation of exactly that size.
std::unique_ptr<std::byte[]> exact_copy(std::uint8_t const* data, std::size_t offset, std::size_t length)
{
    auto copy = std::make_unique<std::byte[]>(length);
    if (length > 0) std::memcpy(copy.get(), data + offset, length);
    return copy;
}

int number(std::string_view text, std::size_t at, std::size_t n)
{
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        check(text[i] >= '0' && text[i] <= '9');
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// An independent reading of what a date taken may look like.
void check_date(std::optional<Taken> const& taken, TakenSource source)
{
    if (!taken) return;
    check(taken->source == source);
    std::string_view const text = taken->text;
    check(text.size() >= 19);
    check(text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':');
    int const year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int const days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    check(year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1]);
    check(number(text, 11, 2) <= 23 && number(text, 14, 2) <= 59 && number(text, 17, 2) <= 59);
    std::string_view const zone = text.substr(19);
    if (source == TakenSource::movie) {
        check(zone == "Z");
    } else if (!zone.empty()) {
        check(zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':');
        check(number(zone, 1, 2) <= 14 && number(zone, 4, 2) <= 59);
    }
}

// As the server reads: `first` bytes, then as many from the start as the probe wants.
std::optional<Taken> jpeg_in_steps(std::uint8_t const* data, std::size_t size, std::size_t first)
{
    std::size_t have = std::min(size, first);
    for (int rounds = 0;; ++rounds) {
        check(rounds < 64);
        auto const head = exact_copy(data, 0, have);
        JpegProbe const probe = orvessa::probe_jpeg(std::span(head.get(), have), have == size);
        if (probe.wanted == 0) return probe.taken;
        check(!probe.taken);
        check(probe.wanted > have && probe.wanted <= orvessa::jpeg_head_limit);
        have = std::min(size, probe.wanted);
    }
}

// The file holds `size` bytes, of which the first `present` are there to read (a file that
// shrank after its size was taken).
std::optional<Taken> movie_of(std::uint8_t const* data, std::size_t present, std::uint64_t size)
{
    MovieReader reader(size);
    unsigned requests = 0;
    while (auto const wanted = reader.wanted()) {
        check(++requests <= MovieReader::top_level_limit + MovieReader::movie_box_limit + 2);
        check(wanted->length > 0 && wanted->length <= MovieReader::longest_read);
        check(wanted->offset <= size && wanted->length <= size - wanted->offset);
        std::size_t const given =
            wanted->offset >= present ? 0 : std::min<std::size_t>(wanted->length, present - wanted->offset);
        auto const bytes =
            exact_copy(data, static_cast<std::size_t>(std::min<std::uint64_t>(wanted->offset, present)), given);
        reader.feed(std::span(bytes.get(), given));
    }
    return reader.taken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // All of it that a JPEG may be read for, at once.
    std::size_t const head_size = std::min(size, orvessa::jpeg_head_limit);
    auto const head = exact_copy(data, 0, head_size);
    JpegProbe const once = orvessa::probe_jpeg(std::span(head.get(), head_size), true);
    check(once.wanted == 0);
    check_date(once.taken, TakenSource::exif);
    check(orvessa::probe_jpeg(std::span(head.get(), head_size), true).taken == once.taken);
    for (std::size_t const first : {std::size_t{1}, std::size_t{3000}, std::size_t{4096}}) {
        check(jpeg_in_steps(data, size, first) == once.taken);
    }

    auto const movie = movie_of(data, size, size);
    check_date(movie, TakenSource::movie);
    check(movie_of(data, size, size) == movie);
    // The same bytes in a file that claims to be longer: the reader still asks inside it.
    check_date(movie_of(data, size, std::uint64_t{size} + 1 + (size > 0 ? data[0] : 0) * 4096ull), TakenSource::movie);
    return 0;
}
