// Real folders, files and symbolic links in a fresh temporary folder, removed afterwards;
// and a count of a process's open file and folder handles, to prove that they are closed.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvessa::testing {

class TempTree {
public:
    // The root is 0755 so that a server dropped to another user can read the tree.
    TempTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-tree-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolved once, so that test paths never pass through a link (TMPDIR may be one).
        root_ = std::filesystem::canonical(pattern);
        ::chmod(root_.c_str(), 0755);
    }
    ~TempTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);  // removes links, never their targets
    }
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    std::filesystem::path const& root() const { return root_; }
    // The path of `relative` beneath the root, as text ("/" between components).
    std::string path(std::string_view relative = {}) const
    {
        return relative.empty() ? root_.native() : root_.native() + "/" + std::string(relative);
    }

    std::filesystem::path folder(std::string_view relative, mode_t mode = 0755) const
    {
        std::filesystem::path const p = path(relative);
        if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + p.native());
        ::chmod(p.c_str(), mode);  // mkdir's mode passes through the umask
        return p;
    }
    std::filesystem::path file(std::string_view relative, std::string_view content = "x") const
    {
        std::filesystem::path const p = path(relative);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path link(std::string_view relative, std::filesystem::path const& target) const
    {
        std::filesystem::path const p = path(relative);
        std::filesystem::create_symlink(target, p);
        return p;
    }

private:
    std::filesystem::path root_;
};

// The number of descriptors `pid` holds on files and folders (0 for this process). Sockets,
// pipes and event descriptors are left out: connections close on their own schedule.
inline std::size_t open_file_handles(pid_t pid = 0)
{
    std::filesystem::path const dir = pid == 0 ? std::filesystem::path("/proc/self/fd")
                                               : std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    std::size_t count = 0;
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        std::error_code error;
        std::filesystem::path const target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().starts_with('/')) ++count;
    }
    return count;
}

}  // namespace orvessa::testing
