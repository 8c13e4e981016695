#include "catalog/scan.hpp"

#include "core/id.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <optional>

namespace orvessa {
namespace {

using platform::Folder;
using platform::NativeName;

// A folder handle is kept open while subfolders beneath it are still to be opened; past this
// many, the deepest ones are closed and reopened from the nearest one still held.
constexpr std::size_t max_held_folders = 16;
// How often, in entries, the walk asks whether its client is still there.
constexpr std::uint64_t presence_interval = 1024;

// What a folder's listing leaves to do: its media files and, when recursive, its subfolders,
// in name order, so that the walk emits items in their final order.
struct Entry {
    NativeName name;
    std::optional<MediaType> media;  // none: a subfolder
};

struct Frame {
    NativeName name;                // beneath the frame above; empty for the scanned folder
    std::optional<Folder> folder;   // while subfolders beneath it are still to be opened
    std::vector<Entry> entries;     // in reverse name order: the next one is at the back
    std::size_t folders_left = 0;   // subfolders among `entries`
    std::size_t prefix_length = 0;  // length of the relative path up to and including this folder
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
        push({}, std::move(*top));
        while (!frames_.empty()) {
            if (failure_) return *failure_;
            Frame& frame = frames_.back();
            if (frame.entries.empty()) {
                pop();
                continue;
            }
            Entry entry = std::move(frame.entries.back());
            frame.entries.pop_back();
            if (entry.media) {
                emit(entry.name, *entry.media);
            } else {
                --frame.folders_left;
                descend(std::move(entry.name));
            }
        }
        if (failure_) return *failure_;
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
            if (examined_ % presence_interval == 0 && client_gone(gone_)) return abandoned();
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
                  [](Entry const& a, Entry const& b) { return platform::name_less(b.name, a.name); });
        return Read::done;
    }

    void push(NativeName name, Folder folder)
    {
        Frame frame;
        frame.prefix_length = prefix_.size();
        if (!name.empty()) {
            platform::append_relative(prefix_, name);
            frame.prefix_length = prefix_.size();
        }
        frame.name = std::move(name);
        frame.folders_left = static_cast<std::size_t>(
            std::count_if(pending_.begin(), pending_.end(), [](Entry const& e) { return !e.media; }));
        if (frame.folders_left != 0) {
            frame.folder = std::move(folder);
            ++held_;
        }
        frame.entries = std::move(pending_);
        pending_ = {};
        frames_.push_back(std::move(frame));
        limit_held();
    }

    void pop()
    {
        if (frames_.back().folder) --held_;
        frames_.pop_back();
        prefix_.resize(frames_.empty() ? 0 : frames_.back().prefix_length);
    }

    void emit(NativeName const& name, MediaType type)
    {
        NativeName path;
        path.reserve(prefix_.size() + 1 + name.size());
        path = prefix_;
        platform::append_relative(path, name);
        std::string text = platform::name_text(path);
        items_.push_back({id(), std::move(text), std::move(path), type.kind, type.content_type});
    }

    // Opens and reads the subfolder `name` of the innermost frame and makes it the innermost.
    void descend(NativeName name)
    {
        Frame& parent = frames_.back();
        if (!parent.folder && !reopen(frames_.size() - 1)) {
            // The folder itself went away since it was read: each subfolder left is unreadable.
            skipped_ += 1 + parent.folders_left;
            drop_folders(parent);
            return;
        }
        auto child = parent.folder->open_child(name);
        if (parent.folders_left == 0) release(parent);  // no further subfolder needs it
        if (!child) {
            ++skipped_;
            return;
        }
        auto listed = read(*child, true);
        if (!listed) {
            failure_ = listed.error();
            return;
        }
        if (*listed == Read::unlistable) {
            ++skipped_;
            return;
        }
        push(std::move(name), std::move(*child));
    }

    // Opens frame `index`'s folder again, from the nearest frame above it that still holds one.
    bool reopen(std::size_t index)
    {
        std::size_t held = index;
        while (held > 0 && !frames_[held].folder) --held;
        if (!frames_[held].folder) return false;  // the scanned folder is always held
        auto current = frames_[held].folder->duplicate();
        if (!current) return false;
        for (std::size_t i = held + 1; i <= index; ++i) {
            auto child = current->open_child(frames_[i].name);
            if (!child) return false;
            current = std::move(*child);
        }
        frames_[index].folder = std::move(*current);
        ++held_;
        limit_held();
        return true;
    }

    void release(Frame& frame)
    {
        if (!frame.folder) return;
        frame.folder.reset();
        --held_;
    }

    // Keeps the held handles bounded: the deepest ones beyond the bound are closed (the
    // scanned folder's never is), to be reopened when their turn comes.
    void limit_held()
    {
        for (std::size_t i = frames_.size(); held_ > max_held_folders && i-- > 1;) {
            if (i + 1 == frames_.size()) continue;  // the innermost is about to be used
            release(frames_[i]);
        }
    }

    static void drop_folders(Frame& frame)
    {
        std::erase_if(frame.entries, [](Entry const& e) { return !e.media; });
        frame.folders_left = 0;
    }

    bool const recursive_;
    std::uint64_t const entry_limit_;
    Clock const& clock_;
    ClientGone const& gone_;
    std::chrono::steady_clock::time_point const start_;

    std::vector<Frame> frames_;
    std::vector<Entry> pending_;
    NativeName prefix_;
    std::size_t held_ = 0;
    std::vector<MediaItem> items_;
    std::uint64_t examined_ = 0;
    std::uint64_t skipped_ = 0;
    std::error_code listing_error_;
    std::optional<ApiError> failure_;
};

}  // namespace

Result<ScanResult> scan(Folder const& folder, bool recursive, std::uint64_t entry_limit, Clock const& clock,
                        ClientGone const& gone)
{
    return Walk(recursive, entry_limit, clock, gone).run(folder);
}

}  // namespace orvessa
