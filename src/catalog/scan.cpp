#include "catalog/scan.hpp"

#include "core/id.hpp"
#include "platform/confined.hpp"
#include "platform/paths.hpp"

#include <algorithm>

namespace orvessa {

Result<ScanResult> scan(platform::Folder const& folder, bool recursive, std::uint64_t entry_limit, Clock const& clock)
{
    auto const start = clock();
    ScanResult result;
    std::uint64_t skipped = 0;
    std::uint64_t examined = 0;
    // Pending folders by relative path; each is reopened from the catalog's handle when its
    // turn comes, so at most one folder and one listing are open at a time.
    std::vector<std::vector<platform::NativeName>> pending(1);

    while (!pending.empty()) {
        std::vector<platform::NativeName> const relative = std::move(pending.back());
        pending.pop_back();
        bool const is_top = relative.empty();

        auto opened = platform::open_beneath(folder, platform::join_relative(relative), platform::Errc::invalid_relative_directory);
        auto listing = opened ? opened->list() : platform::IoResult<platform::Listing>(opened.error());
        if (!listing) {
            if (is_top) return ApiError::folder(listing.error());
            ++skipped;
            continue;
        }

        while (auto entry = listing->next()) {
            if (++examined > entry_limit) return ApiError::scan_limit();
            if (clock() - start > scan_time_limit) return ApiError::scan_limit();
            switch (entry->kind) {
            case platform::EntryKind::error:
                ++skipped;
                break;
            case platform::EntryKind::link:
                break;  // never followed, never counted
            case platform::EntryKind::folder:
                if (recursive) {
                    auto child = relative;
                    child.push_back(std::move(entry->name));
                    pending.push_back(std::move(child));
                }
                break;
            case platform::EntryKind::other: {
                auto const type = media_type_for(entry->name);
                if (!type) break;
                auto components = relative;
                components.push_back(std::move(entry->name));
                platform::NativeName path = platform::join_relative(components);
                result.items.push_back({id(), platform::name_text(path), std::move(path), type->kind, type->content_type});
                break;
            }
            }
        }
    }

    std::sort(result.items.begin(), result.items.end(),
              [](MediaItem const& a, MediaItem const& b) { return platform::relative_less(a.path, b.path); });
    if (skipped != 0) result.warnings.push_back("Skipped " + std::to_string(skipped) + " inaccessible entries.");
    return result;
}

}  // namespace orvessa
