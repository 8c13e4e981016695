// The monotonic clock of scan limits and catalog expiry, passed in so that tests can move it.
#pragma once

#include <chrono>
#include <functional>

namespace orvessa {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace orvessa
