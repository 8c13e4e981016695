// The second half of the Windows peer check, apart so that it can be tested where the TCP
// table names no owning process (Wine): whose process owns a peer's socket.
#pragma once

#include "platform/peer.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvessa::platform::windows {

// The user SID (its bytes) of the process behind `process`, a process handle; nullopt when its
// token cannot be read.
std::optional<std::vector<unsigned char>> process_user(void* process);

// trusted when process `pid` runs as `user` (a SID's bytes) or as LocalSystem; refused when it
// runs as someone else, cannot be opened to tell, has ended, or started after `asked_at` (a
// FILETIME as one number: the time before the table that named it was read).
PeerVerdict owner_verdict(unsigned long pid, std::vector<unsigned char> const& user, std::uint64_t asked_at);

}  // namespace orvessa::platform::windows
