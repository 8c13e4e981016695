// Browsable roots on Windows: the user's profile folder, then the drive roots that exist.
#include "platform/folder.hpp"

#include <string>

#include <windows.h>

namespace orvessa::platform {

std::vector<NativePath> root_paths()
{
    std::vector<NativePath> roots;
    // Unchecked, as the listing drops a root that cannot be opened.
    DWORD const needed = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (needed > 0) {
        std::wstring profile(needed, L'\0');
        DWORD const length = ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), needed);
        if (length > 0 && length < needed) {
            profile.resize(length);
            roots.emplace_back(std::move(profile));
        }
    }
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        std::wstring const root{letter, L':', L'\\'};
        DWORD const attributes = ::GetFileAttributesW(root.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            roots.emplace_back(root);
        }
    }
    return roots;
}

}  // namespace orvessa::platform
