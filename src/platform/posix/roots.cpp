// Browsable roots on POSIX: the home folder, "/", and the folders where drives appear.
#include "platform/folder.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

std::string user_name()
{
    long const size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name;
}

// The folders directly beneath `parent`, links left out, sorted by name as bytes. The
// parent itself must be no link, though the folders above it may be.
std::vector<NativePath> folders_beneath(std::string const& parent)
{
    NativePath const path(parent);
    auto const above = Folder::open_root(path.parent_path());
    if (!above) return {};
    auto const folder = above->open_child(path.filename().native());
    if (!folder) return {};
    auto listing = folder->list_in_place();
    if (!listing) return {};
    std::vector<std::string> names;
    while (auto const entry = listing->next()) {
        if (entry->kind == EntryKind::folder) names.push_back(entry->name);
    }
    std::sort(names.begin(), names.end());
    std::vector<NativePath> folders;
    for (auto const& name : names) folders.emplace_back(parent + "/" + name);
    return folders;
}

}  // namespace

std::vector<NativePath> root_paths()
{
    std::vector<NativePath> roots;
    // Unchecked, as the listing drops a root that cannot be opened.
    if (char const* home = std::getenv("HOME"); home != nullptr) roots.emplace_back(home);
    roots.emplace_back("/");
#if defined(__APPLE__)
    for (auto& folder : folders_beneath("/Volumes")) roots.push_back(std::move(folder));
#else
    std::string const user = user_name();
    std::vector<std::string> groups;
    if (!user.empty()) {
        groups.push_back("/media/" + user);
        groups.push_back("/run/media/" + user);
    }
    groups.emplace_back("/mnt");
    for (auto const& group : groups) {
        for (auto& folder : folders_beneath(group)) roots.push_back(std::move(folder));
    }
#endif
    return roots;
}

}  // namespace orvessa::platform
