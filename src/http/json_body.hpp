// The body of a request that must carry JSON: refused unless its content type says JSON and
// the body was read in full.
#pragma once

#include "core/api_error.hpp"
#include "http/response.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::http {

// The body, or a 400 "invalidRequest" naming what is wrong with the request around it.
// `body_failure` is why the body could not be read in full, when it could not.
Result<std::string_view> json_body(Request const& request, std::optional<std::string> const& body_failure);

// application/json, with or without parameters, or an application type whose subtype ends
// in "+json"; type and subtype compared without regard to case.
bool is_json_content_type(std::string_view value);

}  // namespace orvessa::http
