// The media endpoint: one catalog item's bytes, whole or as one byte range.
#pragma once

#include "http/app_state.hpp"
#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa {

// Opens `relative` beneath `folder` one name at a time, through a duplicate of it, without
// following a link at any step; refuses anything but a regular file. Blocking.
platform::IoResult<platform::File> open_media(platform::Folder const& folder, platform::NativePath const& relative);

struct MediaReply {
    unsigned status;  // 200 whole file, 206 one range, 416 unsatisfiable
    std::string_view content_type;
    std::uint64_t size;
    std::uint64_t start;
    std::uint64_t length;
    platform::File file;  // positioned nowhere: the body reads from `start`
};

// GET and HEAD /media/{catalog}/{item}. `range_header` is the first Range header, if any.
boost::asio::awaitable<Result<MediaReply>> media(AppState state, std::string catalog, std::string item,
                                                 std::optional<std::string_view> range_header);

}  // namespace orvessa
