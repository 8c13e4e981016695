// Percent-decoding of URL parts, as browsers encode them.
#pragma once

#include <string>
#include <string_view>

namespace orvessa {

enum class Plus { literal, space };

// The bytes `text` stands for: "%XX" is one byte, a "%" without two hex digits stays as
// written, and with Plus::space (form data) a "+" is a space. The result may not be UTF-8.
std::string percent_decode(std::string_view text, Plus plus = Plus::literal);

}  // namespace orvessa
