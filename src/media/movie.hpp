// The date taken of an MP4: the creation time of its movie header, found by reading box
// headers only. The movie box may come after the media data, at the end of a large file, so
// the reader asks for each header at its offset rather than for the file's bytes in order.
#pragma once

#include "media/taken.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvessa {

struct ByteSpan {
    std::uint64_t offset;
    std::size_t length;
};

class MovieReader {
public:
    // Bounds on the work a file may cause: boxes visited at the top level and in the movie box.
    static constexpr unsigned top_level_limit = 1024;
    static constexpr unsigned movie_box_limit = 1024;
    // No request is longer than this.
    static constexpr std::size_t longest_read = 16;

    explicit MovieReader(std::uint64_t file_size) noexcept;

    // The bytes to read next, always inside the file; nothing once the reader is done.
    std::optional<ByteSpan> wanted() const noexcept;
    // The bytes at wanted(): all of them, or fewer when the file ended sooner.
    void feed(std::span<std::byte const> bytes);
    // The creation time, once done; nothing when the file has none (or it is 0).
    std::optional<Taken> const& taken() const noexcept { return taken_; }

private:
    enum class Step { first_box, top_level, movie_box, movie_header, done };

    // Asks for the header of the box at `at` inside a parent that ends at `end`.
    void ask_header(std::uint64_t at, std::uint64_t end) noexcept;
    void read_header(std::span<std::byte const> bytes);
    void read_movie_header(std::span<std::byte const> bytes);

    Step step_ = Step::first_box;
    std::uint64_t at_ = 0;    // where the bytes asked for begin
    std::uint64_t end_ = 0;   // the end of the box that holds them: the file, or the movie box
    std::size_t length_ = 0;  // how many are asked for
    unsigned visited_ = 0;    // boxes passed at the current level
    std::optional<Taken> taken_;
};

}  // namespace orvessa
