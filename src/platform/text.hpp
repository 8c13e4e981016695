// UTF-8 checks and the lossy conversion that turns names and paths into displayable text.
#pragma once

#include <string>
#include <string_view>

namespace orvessa::platform {

bool valid_utf8(std::string_view bytes) noexcept;

// Only bytes 0x20 to 0x7E and horizontal tab: how header values are read as text.
bool visible_ascii(std::string_view bytes) noexcept;

// `bytes` read as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart as the Unicode standard recommends.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvessa::platform
