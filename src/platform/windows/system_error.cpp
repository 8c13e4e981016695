/*
 * Turns Win32 error codes into std::error_code through one category object. Its message asks
 * FormatMessageW for the system text, converts that text to UTF-8 and trims the trailing line
 * break and period. Each of the three constructors leads to windows_error, and the NTSTATUS one
 * first maps the status to its Win32 code.
 */
#include "platform/windows/system_error.hpp"

#include "platform/windows/wide.hpp"

#include <string>

#include <windows.h>
#include <winternl.h>

namespace orvessa::platform::windows {
namespace {

class Category final : public std::error_category {
public:
    char const* name() const noexcept override { return "windows"; }

    std::string message(int value) const override
    {
        auto const code = static_cast<DWORD>(value);
        wchar_t* buffer = nullptr;
        DWORD const length = ::FormatMessageW(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
            0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        // FormatMessageW returns 0 for a code it has no text for; the text then stays empty and
        // drops through to the fallbacks below.
        if (length != 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, length));
        if (buffer != nullptr) ::LocalFree(buffer);
        // The system's sentences end in a period and a line break; the callers add their own.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
        if (!text.empty()) return text;
        // Wine's message table lacks some of the texts that Windows has.
        if (code == stopped_on_symlink) return "The create operation stopped after reaching a symbolic link";
        return "Windows error " + std::to_string(code);
    }
};

}  // namespace

std::error_category const& windows_category() noexcept
{
    // A function-local static gives one category instance, so codes made by different callers
    // compare equal by category.
    static Category const category;
    return category;
}

std::error_code windows_error(unsigned long code) noexcept { return {static_cast<int>(code), windows_category()}; }

std::error_code last_windows_error() noexcept { return windows_error(::GetLastError()); }

std::error_code nt_error(long status) noexcept { return windows_error(::RtlNtStatusToDosError(status)); }

}  // namespace orvessa::platform::windows
