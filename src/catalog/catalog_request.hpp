// Decoding the JSON body of a catalog creation into its shape.
#pragma once

#include "core/api_error.hpp"

#include <string>
#include <string_view>

namespace orvessa {

struct CatalogRequest {
    std::string directory_id;
    bool recursive = false;
};

// Accepts {"directoryId": "…", "recursive": true} (other members ignored) or the array form
// ["…", true]. Every failure is a 400 "invalidRequest" whose message begins with one of the
// fixed phrases, followed by a description that names the offending member.
Result<CatalogRequest> decode_catalog_request(std::string_view body);

}  // namespace orvessa
