/*
 * Splits a request target into its path and query as views into the same text, without copying or
 * decoding. Origin form is cut at the first "?" or "#"; absolute http or https form first has its
 * scheme and authority skipped; any other target comes back whole as the path, with no query.
 */
#include "http/request_target.hpp"

#include <boost/beast/core/string.hpp>

namespace orvessa::http {
namespace {

bool starts_with_scheme(std::string_view target, std::string_view scheme) noexcept
{
    return target.size() >= scheme.size() && boost::beast::iequals(target.substr(0, scheme.size()), scheme);
}

}  // namespace

RequestTarget split_target(std::string_view target) noexcept
{
    std::string_view rest = target;
    if (rest.empty() || rest.front() != '/') {
        std::size_t const authority = starts_with_scheme(rest, "http://")    ? 7
                                      : starts_with_scheme(rest, "https://") ? 8
                                                                             : 0;
        // Neither origin nor absolute form, such as "*": the whole target is the path.
        if (authority == 0) return {target, {}};
        rest.remove_prefix(authority);
        std::size_t const path_start = rest.find_first_of("/?#");
        if (path_start == std::string_view::npos || rest[path_start] != '/') {
            // "http://host" and "http://host?q" name the root.
            std::string_view query;
            if (path_start != std::string_view::npos && rest[path_start] == '?') {
                query = rest.substr(path_start + 1);
                query = query.substr(0, query.find('#'));
            }
            return {"/", query};
        }
        rest.remove_prefix(path_start);
    }
    std::size_t const end = rest.find_first_of("?#");
    if (end == std::string_view::npos) return {rest, {}};
    std::string_view query;
    if (rest[end] == '?') {
        query = rest.substr(end + 1);
        // The fragment is dropped from the query, and a "#" before any "?" leaves the query empty.
        query = query.substr(0, query.find('#'));
    }
    return {rest.substr(0, end), query};
}

}  // namespace orvessa::http
