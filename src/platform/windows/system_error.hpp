// Windows error codes as std::error_code, with the system's own description as the message.
#pragma once

#include <system_error>

namespace orvessa::platform::windows {

// ERROR_STOPPED_ON_SYMLINK, which MinGW-w64's headers lack: a folder's name was a link.
inline constexpr unsigned long stopped_on_symlink = 681;

std::error_category const& windows_category() noexcept;

// A Win32 error code (GetLastError's kind).
std::error_code windows_error(unsigned long code) noexcept;
std::error_code last_windows_error() noexcept;
// An NTSTATUS from the native API, as the Win32 error it stands for.
std::error_code nt_error(long status) noexcept;

}  // namespace orvessa::platform::windows
