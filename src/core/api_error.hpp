// The one error value of the server: a status, a fixed code and a sentence for the user.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <string_view>
#include <system_error>

namespace orvessa {

struct ApiError {
    unsigned status;
    std::string_view code;  // one of seven fixed literals
    std::string message;

    static ApiError bad(std::string message);
    static ApiError missing(std::string message);
    static ApiError capacity(std::string message);
    // "Cannot access this folder: <text>. Choose an accessible folder."
    static ApiError folder(std::error_code const& error);
    static ApiError folder(std::string_view error_text);

    // The kinds with a single producer each.
    static ApiError forbidden();
    static ApiError invalid_range();
    static ApiError scan_limit();

    // The compact JSON body {"code":…,"message":…}.
    std::string body() const;

    friend bool operator==(ApiError const&, ApiError const&) = default;
};

// Lets boost::system::result<T, ApiError>::value() throw.
[[noreturn]] void throw_exception_from_error(ApiError const& error, boost::source_location const& location);

template <class T>
using Result = boost::system::result<T, ApiError>;

}  // namespace orvessa
