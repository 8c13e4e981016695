// Whether the client that waits for a piece of work has gone away: work that nobody can
// receive any more may stop early.
#pragma once

#include "core/api_error.hpp"

#include <functional>

namespace orvessa {

// True once the client is known to be gone; an empty one never says so.
using ClientGone = std::function<bool()>;

inline bool client_gone(ClientGone const& gone) { return gone && gone(); }

// What work stopped for a gone client ends with; nobody is left to read it.
inline ApiError abandoned_error() { return ApiError::folder("The request was abandoned by its client"); }

}  // namespace orvessa
