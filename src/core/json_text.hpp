// Writing JSON strings directly into a reply, for lists too long to build as a document.
#pragma once

#include <string>
#include <string_view>

namespace orvessa {

// Appends `text` (valid UTF-8) as a JSON string: quotes, backslashes and control characters
// escaped, everything else written as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvessa
