// Decoding the body of a catalog creation: the content type, the body and its JSON shape.
#pragma once

#include "http/api_error.hpp"

#include <optional>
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
// `body_failure` is why the body could not be read in full, when it could not.
Result<CatalogRequest> decode_catalog_request(std::optional<std::string_view> content_type, std::string_view body,
                                              std::optional<std::string> const& body_failure);

// application/json, with or without parameters, or an application type whose subtype ends
// in "+json"; type and subtype compared without regard to case.
bool is_json_content_type(std::string_view value);

}  // namespace orvessa
