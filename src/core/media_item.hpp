// One picture or video of a catalog, and the media types recognised by extension.
#pragma once

#include "platform/folder.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvessa {

struct MediaItem {
    std::string id;
    std::string name;           // the relative path as text, for the page
    platform::NativeName path;  // the exact relative path, to open the file; never sent
    std::string_view kind;      // "image" or "video"
    std::string_view content_type;
};

struct MediaType {
    std::string_view kind;
    std::string_view content_type;
};

// The media type of a file name by its extension (ASCII letters compared in lower case),
// or nothing when the name is not media.
std::optional<MediaType> media_type_for(platform::NativeName const& file_name);

}  // namespace orvessa
