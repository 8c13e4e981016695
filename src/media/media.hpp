// The media endpoint: one catalog item's bytes, whole or as one byte range.
#pragma once

#include "core/app_state.hpp"
#include "platform/folder.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa {

// Opens `relative` beneath `folder` one name at a time, without following a link at any step:
// a file directly in `folder` at once, a deeper one by walking down from a duplicate, so that
// `folder` itself never moves. Refuses anything but a regular file. Blocking.
platform::IoResult<platform::File> open_media(platform::Folder const& folder, platform::NativePath const& relative);

// A body this small is read along with the open, saving a trip to the media pool.
inline constexpr std::uint64_t inline_body_bytes = 65'536;

struct MediaReply {
    unsigned status;  // 200 whole file, 206 one range, 416 unsatisfiable
    std::string_view content_type;
    std::uint64_t size;
    std::uint64_t start;
    std::uint64_t length;
    platform::File file;  // for a body streamed from `start`; closed when none is to follow
    // A small body already read; shorter than `length` when the file shrank meanwhile.
    std::optional<std::string> bytes;
};

// GET and HEAD /media/{catalog}/{item}. `range_header` is the first Range header, if any.
boost::asio::awaitable<Result<MediaReply>> media(AppState state, std::string catalog, std::string item,
                                                 std::optional<std::string_view> range_header, bool head);

}  // namespace orvessa
