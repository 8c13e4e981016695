// The path and query of a request target, read once so that the guard, the router and the
// asset handler always agree on which path a request names.
#pragma once

#include <string_view>

namespace orvessa::http {

struct RequestTarget {
    std::string_view path;   // as written: not percent-decoded, no query
    std::string_view query;  // after the first "?", without it; empty when absent
};

// Origin form ("/a/b?q") and absolute form ("http://host/a/b?q") give their path; any other
// form (such as "*") is taken whole as a path that no route and no asset can match.
RequestTarget split_target(std::string_view target) noexcept;

}  // namespace orvessa::http
