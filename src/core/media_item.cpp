#include "core/media_item.hpp"

#include "platform/paths.hpp"

#include <array>

namespace orvessa {

std::optional<MediaType> media_type_for(platform::NativeName const& file_name)
{
    static constexpr std::array<std::pair<std::string_view, MediaType>, 7> table{{
        {"avif", {"image", "image/avif"}},
        {"gif", {"image", "image/gif"}},
        {"jpeg", {"image", "image/jpeg"}},
        {"jpg", {"image", "image/jpeg"}},
        {"mp4", {"video", "video/mp4"}},
        {"png", {"image", "image/png"}},
        {"webp", {"image", "image/webp"}},
    }};
    std::string const name = platform::name_text(file_name);
    std::size_t const dot = name.rfind('.');
    // No extension without a dot, or when the only dot starts the name (".jpg").
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // An extension that was not valid Unicode holds U+FFFD now and matches nothing below.
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto const& [known, type] : table) {
        if (known == extension) return type;
    }
    return std::nullopt;
}

}  // namespace orvessa
