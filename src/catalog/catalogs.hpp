// The catalog endpoints: creation from a directory identifier, deletion and heartbeat.
#pragma once

#include "catalog/catalog_request.hpp"
#include "core/app_state.hpp"
#include "core/client_gone.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

namespace orvessa {

// POST /api/catalogs: the compact JSON {"catalogId":…,"items":[…],"warnings":[…]}. A scan
// whose client has gone stops: its catalog could never be reached.
boost::asio::awaitable<Result<std::string>> create_catalog(AppState state, Result<CatalogRequest> request,
                                                           ClientGone gone = {});

// DELETE /api/catalogs/{id}: always succeeds, whether or not the catalog existed.
void delete_catalog(AppState const& state, std::string const& id);

// POST /api/catalogs/{id}/heartbeat.
Result<std::monostate> heartbeat(AppState const& state, std::string const& id);

}  // namespace orvessa
