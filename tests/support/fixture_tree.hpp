// Real folders for tests: a temporary tree with files, folders, links and FIFOs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace orvessa::testing {

class FixtureTree {
public:
    FixtureTree();
    ~FixtureTree();
    FixtureTree(FixtureTree const&) = delete;
    FixtureTree& operator=(FixtureTree const&) = delete;

    std::filesystem::path const& root() const noexcept { return root_; }
    std::filesystem::path path(std::string const& relative) const { return root_ / relative; }

    // Each creates missing parent folders and returns the full path.
    std::filesystem::path file(std::string const& relative, std::string const& content = "x") const;
    std::filesystem::path folder(std::string const& relative) const;
    std::filesystem::path link(std::string const& relative, std::filesystem::path const& target) const;
    std::filesystem::path fifo(std::string const& relative) const;

private:
    std::filesystem::path root_;
};

// Runs `work` in a child process that has given up root for `nobody`, so that permission
// bits apply; returns what `work` returned. Runs it directly when not root.
std::string as_unprivileged(std::function<std::string()> const& work);

// The number of open descriptors of this process.
std::size_t open_descriptors();

}  // namespace orvessa::testing
