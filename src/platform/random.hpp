// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <span>

namespace orvessa::platform {

// Fills `out` entirely; aborts the process if the system source fails, which it does not
// on any supported system once booted.
void random_bytes(std::span<std::byte> out);

}  // namespace orvessa::platform
