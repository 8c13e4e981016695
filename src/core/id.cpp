#include "core/id.hpp"

#include "platform/random.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>

namespace orvessa {
namespace {

// A scan can make 100,000 identifiers; drawing the random bytes in batches keeps that to a
// few hundred system calls. Each thread has its own batch, and a byte is never used twice.
class RandomBatch {
public:
    void take(std::span<std::byte> out)
    {
        if (next_ + out.size() > buffer_.size()) {
            platform::random_bytes(buffer_);
            next_ = 0;
        }
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(next_), out.size(), out.begin());
        // Drawn bytes are wiped so that they never linger beside unused ones.
        std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(next_), out.size(), std::byte{0});
        next_ += out.size();
    }

private:
    std::array<std::byte, 4096> buffer_{};
    std::size_t next_ = buffer_.size();
};

}  // namespace

std::string id()
{
    thread_local RandomBatch batch;
    std::array<std::byte, 16> bytes;
    batch.take(bytes);
    bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
    bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};  // variant 10

    static constexpr char digits[] = "0123456789abcdef";
    static_assert(id_length == 2 * std::tuple_size_v<decltype(bytes)>);
    std::string text(id_length, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto const value = std::to_integer<unsigned>(bytes[i]);
        text[2 * i] = digits[value >> 4];
        text[2 * i + 1] = digits[value & 0x0f];
    }
    return text;
}

}  // namespace orvessa
