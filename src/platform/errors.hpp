// The results of file-system operations, and the program's own file-system errors, whose
// messages are shown to the user as written.
#pragma once

#include <boost/system/result.hpp>

#include <system_error>

namespace orvessa::platform {

template <class T>
using IoResult = boost::system::result<T, std::error_code>;

enum class Errc {
    absolute_path_required = 1,
    parent_traversal,
    invalid_root,
    not_regular_file,
    folder_moved,
};
std::error_category const& orvessa_category() noexcept;
std::error_code make_error_code(Errc error) noexcept;

}  // namespace orvessa::platform

template <>
struct std::is_error_code_enum<orvessa::platform::Errc> : std::true_type {
};
