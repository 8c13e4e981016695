// The directory registry: every folder shown to the page gets an identifier for the run.
#pragma once

#include "core/api_error.hpp"
#include "platform/folder.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace orvessa {

// One folder as the page sees it.
struct Directory {
    std::string id;
    std::string name;
    std::string path;
};

class DirectoryRegistry {
public:
    static constexpr std::size_t capacity = 10'000;

    // Registers `path` if no equal path is known, else reuses that one's identifier. The
    // record shows `path` as given here, while the registry keeps the first spelling.
    Result<Directory> directory(platform::NativePath path);
    // The path first registered under `id`.
    Result<platform::NativePath> lookup(std::string const& id) const;

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, platform::NativePath> paths_;        // identifier → first spelling
    std::unordered_map<platform::NativeName, std::string> identifiers_;  // equality key → identifier
};

}  // namespace orvessa
