// Real folders and files for the Windows tests, in a fresh folder under the temporary folder,
// removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

namespace orvessa::testing {

// Each instance gets its own root named by process id and a per-process counter, so trees within
// one run, or in concurrent test processes, never share a folder.
class WindowsTree {
public:
    WindowsTree()
    {
        // The atomic counter keeps names distinct when trees are made on several threads.
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                (L"orvessa-tree-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
        // Clears a leftover folder with the same name from an earlier process that had the same
        // id.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~WindowsTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    WindowsTree(WindowsTree const&) = delete;
    WindowsTree& operator=(WindowsTree const&) = delete;

    std::filesystem::path const& root() const { return root_; }
    // `relative` beneath the root, joined with backslashes.
    std::wstring path(std::wstring const& relative = {}) const
    {
        // The join is textual; relative is not normalised.
        return relative.empty() ? root_.native() : root_.native() + L"\\" + relative;
    }
    std::wstring folder(std::wstring const& relative) const
    {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }
    std::wstring file(std::wstring const& relative, std::string const& content = "x") const
    {
        // Unlike folder, creates no parent folders, so they must exist first.
        std::ofstream(std::filesystem::path(path(relative)), std::ios::binary) << content;
        return path(relative);
    }

private:
    std::filesystem::path root_;
};

}  // namespace orvessa::testing
