#include "catalog/catalogs.hpp"

#include "browse/confined.hpp"
#include "catalog/catalog_registry.hpp"
#include "catalog/scan.hpp"
#include "http/blocking.hpp"

#include "http/json_text.hpp"

namespace orvessa {
namespace {

using http::append_json_string;

// The items as the page sees them: id, name and kind, in order.
std::string items_json(std::vector<MediaItem> const& items)
{
    std::string out = "[";
    out.reserve(items.size() * 96);
    for (auto const& item : items) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":";
        append_json_string(out, item.id);
        out += ",\"name\":";
        append_json_string(out, item.name);
        out += ",\"kind\":";
        append_json_string(out, item.kind);
        out += '}';
    }
    out += ']';
    return out;
}

// Opens, scans and registers; runs on the blocking pool.
Result<std::string> create(AppState const& state, platform::NativePath const& path, bool recursive)
{
    auto folder = open_absolute(path);
    if (!folder) return ApiError::folder(folder.error());
    auto shared = std::make_shared<platform::Folder const>(std::move(*folder));
    auto scanned = scan(*shared, recursive, scan_entry_limit);
    if (!scanned) return scanned.error();

    // The reply's copy of the list is written out before the list moves into the registry.
    std::string items = items_json(scanned->items);
    auto catalog_id = state.catalogs().insert(std::move(scanned->items), std::move(shared));
    if (!catalog_id) return catalog_id.error();

    std::string reply = "{\"catalogId\":";
    append_json_string(reply, *catalog_id);
    reply += ",\"items\":";
    reply += items;
    reply += ",\"warnings\":[";
    for (std::size_t i = 0; i < scanned->warnings.size(); ++i) {
        if (i > 0) reply += ',';
        append_json_string(reply, scanned->warnings[i]);
    }
    reply += "]}";
    return reply;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> create_catalog(AppState state, Result<CatalogRequest> request)
{
    if (!request) co_return request.error();
    // The identifier is checked before any blocking work is queued.
    auto path = state.lookup(request->directory_id);
    if (!path) co_return path.error();
    // A named task: g++ 12 mishandles a lambda temporary inside a co_await expression.
    auto task = [state, folder = std::move(*path), recursive = request->recursive] {
        return create(state, folder, recursive);
    };
    auto outcome = co_await http::run_blocking(state.blocking(), std::move(task));
    if (!outcome) co_return ApiError::folder(http::describe_failure(outcome.error()));
    co_return std::move(*outcome);
}

void delete_catalog(AppState const& state, std::string const& id) { state.catalogs().remove(id); }

Result<std::monostate> heartbeat(AppState const& state, std::string const& id) { return state.catalogs().touch(id); }

}  // namespace orvessa
