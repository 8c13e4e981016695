#include "platform/process.hpp"

#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

#include <thread>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace orvessa::platform {
namespace {

// What ShellExecuteW's own results below 32 mean; the others are Win32 error codes.
std::string launch_error_text(INT_PTR code)
{
    switch (code) {
    case 0:
        return "The operating system is out of memory or resources";
    case SE_ERR_SHARE:
        return "A sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE:
        return "The file name association is incomplete or invalid";
    case SE_ERR_DDETIMEOUT:
        return "The DDE transaction could not be completed because the request timed out";
    case SE_ERR_DDEFAIL:
        return "The DDE transaction failed";
    case SE_ERR_DDEBUSY:
        return "The DDE transaction could not be completed because other DDE transactions were being processed";
    case SE_ERR_NOASSOC:
        return "There is no application associated with the given file name extension";
    case SE_ERR_DLLNOTFOUND:
        return "The specified DLL was not found";
    default:
        return windows::windows_error(static_cast<unsigned long>(code)).message();
    }
}

}  // namespace

std::vector<std::string> command_line(int argc, char** argv)
{
    int count = 0;
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(windows::to_utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void prepare_process()
{
    // Asking about a drive without media must fail quietly, not show a dialog.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// Windows sets no per-process limit of open handles that a server meets first.
std::uint64_t raise_descriptor_limit() noexcept { return 0; }

void open_browser(std::string const& url, std::function<void(std::string const&)> on_failure)
{
    // The shell may take its time, or hand the URL over by DDE; start-up does not wait for it.
    std::thread([target = windows::to_utf16(url), on_failure = std::move(on_failure)] {
        // Some URL handlers are COM objects that want an apartment of their own.
        HRESULT const com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        auto const result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (SUCCEEDED(com)) ::CoUninitialize();
        if (result <= 32) on_failure(launch_error_text(result));
    }).detach();
}

}  // namespace orvessa::platform
