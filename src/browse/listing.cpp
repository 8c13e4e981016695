#include "browse/listing.hpp"

#include "core/blocking.hpp"
#include "core/percent.hpp"
#include "platform/confined.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <utility>

namespace orvessa {
namespace {

using platform::EntryKind;
using platform::NativeName;
using platform::NativePath;
using platform::open_absolute;

// One name or value of a form: "+" is a space, "%XX" a byte, a "%" without two hex digits
// stays as written, and the bytes are read as UTF-8 as a browser's form decoder does.
std::string form_decode(std::string_view text)
{
    std::string bytes = percent_decode(text, Plus::space);
    return platform::valid_utf8(bytes) ? bytes : platform::lossy_utf8(bytes);
}

boost::json::object directory_json(Directory const& directory)
{
    boost::json::object object;
    object.reserve(3);
    object.emplace("id", directory.id);
    object.emplace("name", directory.name);
    object.emplace("path", directory.path);
    return object;
}

boost::json::array directories_json(std::vector<Directory> const& directories)
{
    boost::json::array array;
    array.reserve(directories.size());
    for (auto const& directory : directories) array.emplace_back(directory_json(directory));
    return array;
}

}  // namespace

Result<BrowseQuery> decode_browse_query(std::string_view raw_query)
{
    BrowseQuery query;
    while (!raw_query.empty()) {
        std::size_t const amp = raw_query.find('&');
        std::string_view const pair = raw_query.substr(0, amp);
        raw_query.remove_prefix(amp == std::string_view::npos ? raw_query.size() : amp + 1);
        if (pair.empty()) continue;
        std::size_t const eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::optional<std::string>* const field = key == "path"          ? &query.path
                                                  : key == "directoryId" ? &query.directory_id
                                                                         : nullptr;
        if (field == nullptr) continue;
        if (field->has_value()) {
            return ApiError::bad("Failed to deserialize query string: duplicate field `" + key + "`");
        }
        // A key without "=" is present with an empty value.
        *field = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return query;
}

Result<Listing> list_folder(AppState const& state, NativePath const& path)
{
    auto folder = open_absolute(path);
    if (!folder) return ApiError::folder(folder.error());

    std::vector<NativeName> names;
    {
        auto entries = folder->list();
        if (!entries) return ApiError::folder(entries.error());
        while (auto entry = entries->next()) {
            // Unreadable entries, links and files are left out; links are never followed.
            if (entry->kind != EntryKind::folder) continue;
            // Opened only to prove it accessible and still a folder; closed at once.
            if (!folder->open_child(entry->name)) continue;
            names.push_back(std::move(entry->name));
            if (names.size() > max_subfolders) {
                return ApiError::capacity("This folder has too many directories. Enter a narrower path.");
            }
        }
    }
    std::sort(names.begin(), names.end(), platform::name_less);

    Listing listing;
    listing.directories.reserve(names.size());
    for (auto const& name : names) {
        auto record = state.directory(platform::join(path, name));
        if (!record) return record.error();
        listing.directories.push_back(std::move(*record));
    }
    for (auto& root : platform::root_paths()) {
        // A root that cannot be opened (a home folder that does not exist) is not offered.
        if (!open_absolute(root)) continue;
        auto record = state.directory(std::move(root));
        if (!record) return record.error();
        listing.roots.push_back(std::move(*record));
    }
    auto current = state.directory(path);
    if (!current) return current.error();
    listing.current = std::move(*current);
    if (auto parent_path = platform::parent_of(path)) {
        auto parent = state.directory(std::move(*parent_path));
        if (!parent) return parent.error();
        listing.parent = std::move(*parent);
    }
    return listing;
}

std::string listing_json(Listing const& listing)
{
    boost::json::object object;
    object.reserve(4);
    object.emplace("current", directory_json(listing.current));
    object.emplace("parent",
                   listing.parent ? boost::json::value(directory_json(*listing.parent)) : boost::json::value(nullptr));
    object.emplace("roots", directories_json(listing.roots));
    object.emplace("directories", directories_json(listing.directories));
    return boost::json::serialize(object);
}

boost::asio::awaitable<Result<Listing>> directories(AppState state, std::string_view raw_query, ClientGone gone)
{
    auto query = decode_browse_query(raw_query);
    if (!query) co_return query.error();
    if (query->path && query->directory_id) co_return ApiError::bad("Use either path or directoryId.");

    NativePath path;
    if (query->path) {
        path = platform::path_from_text(*query->path);
    } else if (query->directory_id) {
        auto known = state.lookup(*query->directory_id);
        if (!known) co_return known.error();
        path = std::move(*known);
    } else {
        path = state.start_directory();
    }

    // The task owns its copies, so it runs to its end even if this request is abandoned. It
    // is a named local: g++ 12 mishandles a capturing lambda made inside a co_await expression.
    auto task = [state, path = std::move(path), gone = std::move(gone)]() -> Result<Listing> {
        if (client_gone(gone)) return abandoned_error();
        return list_folder(state, path);
    };
    co_return co_await run_folder_task(state.folder_pool(), std::move(task));
}

}  // namespace orvessa
