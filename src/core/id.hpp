// Identifiers: random version-4 UUIDs written as 32 lowercase hexadecimal digits.
#pragma once

#include <string>

namespace orvessa {

// A fresh identifier from the system's secure random source. Never fails.
std::string id();

}  // namespace orvessa
