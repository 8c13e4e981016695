// Identifiers: random version-4 UUIDs written as 32 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>

namespace orvessa {

// The length of every identifier's text.
inline constexpr std::size_t id_length = 32;

// A fresh identifier from the system's secure random source. Never fails.
std::string id();

}  // namespace orvessa
