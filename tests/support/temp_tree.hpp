// Real folders for tests: a fresh temporary tree of files, folders, links and FIFOs, removed
// afterwards; a count of a process's open file and folder handles, to prove they are closed;
// and a way to run a piece of a test without root's privileges.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace orvessa::testing {

class TempTree {
public:
    // The root is 0755 so that a server dropped to another user can read the tree.
    TempTree();
    ~TempTree();
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    std::filesystem::path const& root() const { return root_; }
    // The path of `relative` beneath the root, as text ("/" between components).
    std::string path(std::string_view relative = {}) const;

    // Each creates missing parent folders and returns the full path.
    std::filesystem::path folder(std::string_view relative, mode_t mode = 0755) const;
    std::filesystem::path file(std::string_view relative, std::string_view content = "x") const;
    std::filesystem::path link(std::string_view relative, std::filesystem::path const& target) const;
    std::filesystem::path fifo(std::string_view relative) const;
    // A chain of `depth` folders named "d" beneath `relative`, with `file` in the deepest:
    // far deeper than a path may spell, so it is made one name at a time.
    void chain(std::string_view relative, int depth, std::string_view file);

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> chains_;
};

// The number of descriptors `pid` holds on files and folders (0 for this process). Sockets,
// pipes and event descriptors are left out: connections close on their own schedule.
std::size_t open_file_handles(pid_t pid = 0);

// Runs `work` in a child process that has given up root for `nobody`, so that permission
// bits apply; returns what `work` returned. Runs it directly when not root.
std::string as_unprivileged(std::function<std::string()> const& work);

}  // namespace orvessa::testing
