/*
 * Checks split_target, which cuts a target at its first '?' into path and query and leaves the
 * path text as it came, with no decoding or collapsing. For absolute-form targets it drops the
 * scheme and authority, in any case of the scheme, and uses "/" when no path follows. "*" and
 * authority-form text pass through whole as the path.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

namespace orvessa::http {
namespace {

TEST(RequestTarget, SplitsPathAndQuery)
{
    struct Case {
        std::string_view target, path, query;
    };
    Case const cases[] = {
        {"/", "/", ""},
        {"/api/directories?path=%2Ftmp", "/api/directories", "path=%2Ftmp"},
        {"/a?b?c", "/a", "b?c"},
        {"/a?", "/a", ""},
        {"//x", "//x", ""},
        {"/%2e%2e/x", "/%2e%2e/x", ""},
        {"http://127.0.0.1:4173/api/directories?x=1", "/api/directories", "x=1"},
        {"HTTP://127.0.0.1:4173", "/", ""},
        {"http://127.0.0.1:4173?q", "/", "q"},
        {"*", "*", ""},
        {"127.0.0.1:4173", "127.0.0.1:4173", ""},
    };
    for (auto const& c : cases) {
        auto const split = split_target(c.target);
        EXPECT_EQ(split.path, c.path) << c.target;
        EXPECT_EQ(split.query, c.query) << c.target;
    }
}

}  // namespace
}  // namespace orvessa::http
