#include "catalog/catalogs.hpp"

#include "catalog/scan.hpp"
#include "core/blocking.hpp"
#include "core/catalog_registry.hpp"
#include "core/id.hpp"
#include "core/json_text.hpp"
#include "platform/confined.hpp"

namespace orvessa {
namespace {

// The reply as the page sees it: the catalog's identifier, then the items (id, name, kind)
// in order, then the warnings. The identifier is filled in later, over `placeholder`.

std::string reply_json(std::vector<MediaItem> const& items, std::vector<std::string> const& warnings,
                       std::size_t& placeholder)
{
    std::string out;
    out.reserve(64 + items.size() * 96);
    out += "{\"catalogId\":\"";
    placeholder = out.size();
    out.append(id_length, '0');
    out += "\",\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"id\":";
        append_json_string(out, items[i].id);
        out += ",\"name\":";
        append_json_string(out, items[i].name);
        out += ",\"kind\":";
        append_json_string(out, items[i].kind);
        out += '}';
    }
    out += "],\"warnings\":[";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, warnings[i]);
    }
    out += "]}";
    return out;
}

// Opens, scans and registers; runs on the folder pool.
Result<std::string> create(AppState const& state, platform::NativePath const& path, bool recursive,
                           ClientGone const& gone)
{
    if (client_gone(gone)) return abandoned_error();
    auto folder = platform::open_absolute(path);
    if (!folder) return ApiError::folder(folder.error());
    auto shared = std::make_shared<platform::Folder const>(std::move(*folder));
    auto scanned = scan(*shared, recursive, scan_entry_limit, std::chrono::steady_clock::now, gone);
    if (!scanned) return scanned.error();
    // Registered, it would hold one of the few places for half an hour with nobody to use it.
    if (client_gone(gone)) return abandoned_error();

    // The reply is written before the list moves into the registry, so the two never need
    // to be copies of each other in memory at once.
    std::size_t placeholder = 0;
    std::string reply = reply_json(scanned->items, scanned->warnings, placeholder);
    auto catalog_id = state.catalogs().insert(std::move(scanned->items), std::move(shared));
    if (!catalog_id) return catalog_id.error();
    reply.replace(placeholder, id_length, *catalog_id);
    return reply;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> create_catalog(AppState state, Result<CatalogRequest> request,
                                                           ClientGone gone)
{
    if (!request) co_return request.error();
    // The identifier is checked before any blocking work is queued.
    auto path = state.lookup(request->directory_id);
    if (!path) co_return path.error();
    // A named task: g++ 12 mishandles a lambda temporary inside a co_await expression.
    auto task = [state, folder = std::move(*path), recursive = request->recursive, gone = std::move(gone)] {
        return create(state, folder, recursive, gone);
    };
    co_return co_await run_folder_task(state.folder_pool(), std::move(task));
}

void delete_catalog(AppState const& state, std::string const& id) { state.catalogs().remove(id); }

Result<std::monostate> heartbeat(AppState const& state, std::string const& id) { return state.catalogs().touch(id); }

}  // namespace orvessa
