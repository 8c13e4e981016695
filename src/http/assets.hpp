// Serving the embedded page: lookup by name, content types and the fallback handler.
#pragma once

#include "core/api_error.hpp"

#include <optional>
#include <string_view>

namespace orvessa::http {

struct Assets {
    // The entry's bytes, after every backslash in `name` became "/"; names are case-sensitive.
    static std::optional<std::string_view> get(std::string_view name);
};

// The media type registered for the last segment's extension, or application/octet-stream.
std::string_view content_type_for(std::string_view name) noexcept;

struct AssetReply {
    std::string_view content_type;
    std::string_view body;
};

// The router's fallback, given the request path as written (no decoding, no query).
Result<AssetReply> assets(std::string_view path);

}  // namespace orvessa::http
