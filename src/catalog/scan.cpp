#include "catalog/scan.hpp"

#include "core/id.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <optional>

namespace orvessa {
namespace {

using platform::Folder;
using platform::FolderIdentity;
using platform::NativeName;

// The walk keeps the handles of the deepest folders on its way down, at most this many besides
// the scanned folder's; a shallower one is closed, its identity kept, and climbed back to
// through ".." of the one below it when its turn comes.
constexpr std::size_t max_held_folders = 16;
// How often, in entries, the walk asks whether its client is still there; it also asks at
// every folder it enters or climbs back to.
constexpr std::uint64_t presence_interval = 1024;

// What a folder's listing leaves to do: its media files and, when recursive, its subfolders,
// in name order, so that the walk emits items in their final order.
struct PendingName {
    NativeName name;
    std::optional<MediaType> media;  // none: a subfolder
};

struct Frame {
    std::vector<PendingName> entries;  // in reverse name order: the next one is at the back
    std::size_t prefix_length = 0;     // length of the relative path up to and including this folder
};

// One folder on the way from the scanned folder down to the deepest handle the walk holds.
struct Level {
    std::optional<Folder> folder;  // held, or closed to keep the handles bounded
    FolderIdentity identity;       // set when the handle was closed: what ".." must lead back to
};

class Walk {
public:
    Walk(bool recursive, std::uint64_t entry_limit, Clock const& clock, ClientGone const& gone)
        : recursive_(recursive), entry_limit_(entry_limit), clock_(clock), gone_(gone), start_(clock())
    {
    }

    Result<ScanResult> run(Folder const& scanned)
    {
        auto top = scanned.duplicate();
        if (!top) return ApiError::folder(top.error());
        auto listed = read(*top, false);
        if (!listed) return listed.error();
        if (*listed == Read::unlistable) return ApiError::folder(listing_error_);
        levels_.push_back({std::move(*top), {}});
        frames_.push_back({std::move(pending_), 0});
        pending_ = {};
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            if (frame.entries.empty()) {
                // Its handle stays until a shallower folder needs one: a chain is never climbed.
                frames_.pop_back();
                prefix_.resize(frames_.empty() ? 0 : frames_.back().prefix_length);
                continue;
            }
            PendingName entry = std::move(frame.entries.back());
            frame.entries.pop_back();
            if (entry.media) {
                emit(entry.name, *entry.media);
            } else if (auto failure = descend(std::move(entry.name))) {
                return *failure;
            }
        }
        ScanResult result{std::move(items_), {}};
        if (skipped_ != 0) result.warnings.push_back("Skipped " + std::to_string(skipped_) + " inaccessible entries.");
        return result;
    }

private:
    enum class Read { done, unlistable };

    // Reads a whole listing into `pending_` (the next frame's entries), counting and bounding
    // every entry; a limit passed is the scan's failure.
    // `own`: the walk opened the folder itself, so it may list through that handle.
    Result<Read> read(Folder const& folder, bool own)
    {
        pending_.clear();
        auto listing = own ? folder.list_in_place() : folder.list();
        if (!listing) {
            listing_error_ = listing.error();
            return Read::unlistable;
        }
        while (auto entry = listing->next()) {
            if (++examined_ > entry_limit_) return ApiError::scan_limit();
            if (clock_() - start_ > scan_time_limit) return ApiError::scan_limit();
            if (examined_ % presence_interval == 0 && client_gone(gone_)) return abandoned_error();
            switch (entry->kind) {
            case platform::EntryKind::error:
                ++skipped_;
                break;
            case platform::EntryKind::link:
                break;  // never followed, never counted
            case platform::EntryKind::folder:
                if (recursive_) pending_.push_back({std::move(entry->name), std::nullopt});
                break;
            case platform::EntryKind::other:
                if (auto const type = media_type_for(entry->name)) pending_.push_back({std::move(entry->name), *type});
                break;
            }
        }
        // Reverse name order: the walk takes entries from the back.
        std::sort(pending_.begin(), pending_.end(),
                  [](PendingName const& a, PendingName const& b) { return platform::name_less(b.name, a.name); });
        return Read::done;
    }

    // The time limit and the client, asked at every folder the walk crosses: crossing empty
    // folders lists no entry, yet takes time.
    std::optional<ApiError> check() const
    {
        if (clock_() - start_ > scan_time_limit) return ApiError::scan_limit();
        if (client_gone(gone_)) return abandoned_error();
        return std::nullopt;
    }

    void emit(NativeName const& name, MediaType type)
    {
        // A path longer than this would make the catalog's cost grow with the square of its
        // depth: the item is left out, and counted with the entries that could not be read.
        std::size_t const length = prefix_.size() + (prefix_.empty() ? 0 : 1) + name.size();
        if (length * sizeof(NativeName::value_type) > scan_path_limit) {
            ++skipped_;
            return;
        }
        NativeName path;
        path.reserve(length);
        path = prefix_;
        platform::append_relative(path, name);
        std::string text = platform::name_text(path);
        items_.push_back({id(), std::move(text), std::move(path), type.kind, type.content_type});
    }

    // Opens and reads the subfolder `name` of the innermost frame and makes it the innermost.
    std::optional<ApiError> descend(NativeName name)
    {
        if (auto failure = climb_to(frames_.size() - 1)) return failure;
        if (auto failure = check()) return failure;
        auto child = levels_.back().folder->open_child(name);
        if (!child) {
            ++skipped_;
            return std::nullopt;
        }
        auto listed = read(*child, true);
        if (!listed) return listed.error();
        if (*listed == Read::unlistable) {
            ++skipped_;
            return std::nullopt;
        }
        levels_.push_back({std::move(*child), {}});
        if (auto failure = limit_held()) return failure;
        platform::append_relative(prefix_, name);
        frames_.push_back({std::move(pending_), prefix_.size()});
        pending_ = {};
        return std::nullopt;
    }

    // Makes the folder at `depth` (0: the scanned folder) the deepest one held, climbing
    // through ".." where its handle was closed. A folder reached that way that is not the one
    // recorded on the way down fails the scan: the tree moved beneath it.
    std::optional<ApiError> climb_to(std::size_t depth)
    {
        while (levels_.size() - 1 > depth) {
            Level& parent = levels_[levels_.size() - 2];
            if (!parent.folder) {
                // Held handles run unbroken from the deepest up, so the one below is held.
                auto opened = levels_.back().folder->open_parent(parent.identity);
                if (!opened) return ApiError::folder(opened.error());
                parent.folder = std::move(*opened);
                if (auto failure = check()) return failure;
            }
            levels_.pop_back();
        }
        return std::nullopt;
    }

    // Closes the shallowest handle held beneath the scanned folder while there are too many,
    // noting its identity for the climb back.
    std::optional<ApiError> limit_held()
    {
        if (levels_.size() - 1 <= max_held_folders) return std::nullopt;
        Level& shallowest = levels_[levels_.size() - 1 - max_held_folders];
        if (!shallowest.folder) return std::nullopt;
        auto identity = shallowest.folder->identity();
        if (!identity) return ApiError::folder(identity.error());
        shallowest.identity = *identity;
        shallowest.folder.reset();
        return std::nullopt;
    }

    bool const recursive_;
    std::uint64_t const entry_limit_;
    Clock const& clock_;
    ClientGone const& gone_;
    std::chrono::steady_clock::time_point const start_;

    std::vector<Frame> frames_;
    std::vector<Level> levels_;  // [0]: the scanned folder, always held
    std::vector<PendingName> pending_;
    NativeName prefix_;
    std::vector<MediaItem> items_;
    std::uint64_t examined_ = 0;
    std::uint64_t skipped_ = 0;
    std::error_code listing_error_;
};

}  // namespace

Result<ScanResult> scan(Folder const& folder, bool recursive, std::uint64_t entry_limit, Clock const& clock,
                        ClientGone const& gone)
{
    return Walk(recursive, entry_limit, clock, gone).run(folder);
}

}  // namespace orvessa
